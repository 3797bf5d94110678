// The inputs a recording takes besides the picture: system sound, a microphone, the camera.
import { cutText } from './text';

export interface Microphone {
  readonly id: string;
  readonly name: string;
  /** The system's default input device. */
  readonly isDefault: boolean;
}

export const MICROPHONE_NAME_MAX_CHARS = 20;

export function microphoneLabel(microphone: Microphone): string {
  return cutText(microphone.name, MICROPHONE_NAME_MAX_CHARS);
}

export function microphoneTooltip(microphones: readonly Microphone[], microphoneId: string | null): string {
  const chosen = microphones.find((microphone) => microphone.id === microphoneId);
  return chosen ? `麦克风：${chosen.name}` : '选择麦克风';
}

/** The chosen microphone survives a new device list only while it is still in it. */
export function keptMicrophone(microphones: readonly Microphone[], microphoneId: string | null): string | null {
  return microphones.some((microphone) => microphone.id === microphoneId) ? microphoneId : null;
}

export function systemAudioTooltip(outputDevice: string | null): string {
  return outputDevice ? `系统声音（来自 ${outputDevice}）` : '系统声音（未检测到输出设备）';
}

export interface RecordingInputs {
  readonly systemAudio: boolean;
  readonly outputDevice: string | null;
  readonly microphoneId: string | null;
  readonly cameraEnabled: boolean;
  readonly hasArea: boolean;
}

/**
 * The badges of the recording's inputs, or none at all unless sound, a microphone or the camera
 * is on: an area alone is not an input worth a row.
 */
export function inputBadges(inputs: RecordingInputs): string[] {
  const anyInput = inputs.systemAudio || inputs.microphoneId !== null || inputs.cameraEnabled;
  if (!anyInput) return [];
  const badges: string[] = [];
  if (inputs.systemAudio && inputs.outputDevice) badges.push('声');
  if (inputs.microphoneId !== null) badges.push('麦');
  if (inputs.cameraEnabled) badges.push('摄');
  if (inputs.hasArea) badges.push('框');
  return badges;
}

/** Heights of the level meter's bars, quietest first. */
export const LEVEL_BAR_HEIGHTS_PX = [6, 10, 14, 18] as const;

/** Which bars are lit for a microphone level of 0–100: bar i once the level exceeds i × 25. */
export function litLevelBars(level: number): boolean[] {
  return LEVEL_BAR_HEIGHTS_PX.map((_height, index) => level > index * 25);
}
