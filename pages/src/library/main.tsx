import { mountPage } from '../shared/mountPage';
import { LibraryPage } from './LibraryPage';

mountPage(<LibraryPage />);
