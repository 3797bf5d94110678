import './camera.css';
import { mountPage } from '../shared/mountPage';

mountPage(<div class="camera-placeholder" />);
