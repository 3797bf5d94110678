import { mountPage } from '../ui/mountPage';
import { AnnotationOverlay } from './AnnotationOverlay';

mountPage(<AnnotationOverlay />);
