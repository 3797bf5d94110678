import './camera.css';
import { mountPage } from '../ui/mountPage';
import { CameraBubble } from './CameraBubble';
import { CAMERA_REQUEST, CameraController } from './cameraController';
import { startClipEncoder } from './clipEncoder';

const controller = new CameraController({
  openStream: () => navigator.mediaDevices.getUserMedia(CAMERA_REQUEST),
  startEncoder: startClipEncoder,
  now: () => performance.now(),
  initiallyVisible: () => document.visibilityState === 'visible',
});

mountPage(<CameraBubble controller={controller} />);
