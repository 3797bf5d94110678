import { mountPage } from '../ui/mountPage';
import { FrameOverlay } from './FrameOverlay';

mountPage(<FrameOverlay />);
