import './camera.css';
import { mountPage } from '../ui/mountPage';

mountPage(<div class="camera-placeholder" />);
