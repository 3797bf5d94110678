import { mountPage } from '../shared/mountPage';
import { FrameOverlay } from './FrameOverlay';

mountPage(<FrameOverlay />);
