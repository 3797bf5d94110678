import { mountPage } from '../shared/mountPage';
import { AreaPicker } from './AreaPicker';

mountPage(<AreaPicker />);
