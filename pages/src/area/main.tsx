import { mountPage } from '../ui/mountPage';
import { AreaPicker } from './AreaPicker';

mountPage(<AreaPicker />);
