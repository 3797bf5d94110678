import { mountPage } from '../shared/mountPage';
import { RecorderBar } from './RecorderBar';

mountPage(<RecorderBar />);
