import { mountPage } from '../ui/mountPage';
import { RecorderBar } from './RecorderBar';

mountPage(<RecorderBar />);
