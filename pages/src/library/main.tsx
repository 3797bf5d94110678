import { mountPage } from '../ui/mountPage';
import { LibraryPage } from './LibraryPage';

mountPage(<LibraryPage />);
