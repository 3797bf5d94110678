import { describe, expect, it } from 'vitest';
import {
  inputBadges,
  keptMicrophone,
  litLevelBars,
  microphoneLabel,
  microphoneTooltip,
  systemAudioTooltip,
  type RecordingInputs,
} from './recordingInputs';

const nothing: RecordingInputs = {
  systemAudio: false,
  outputDevice: 'Built-in Audio',
  microphoneId: null,
  cameraEnabled: false,
  hasArea: false,
};

describe('inputBadges', () => {
  it.each([
    ['no inputs', {}, []],
    ['only an area', { hasArea: true }, []],
    ['system sound with an output device', { systemAudio: true }, ['声']],
    ['system sound without an output device', { systemAudio: true, outputDevice: null }, []],
    ['system sound without an output device, and an area', { systemAudio: true, outputDevice: null, hasArea: true }, ['框']],
    ['everything', { systemAudio: true, microphoneId: 'mic-1', cameraEnabled: true, hasArea: true }, ['声', '麦', '摄', '框']],
    ['camera and area', { cameraEnabled: true, hasArea: true }, ['摄', '框']],
  ] as const)('%s', (_case, inputs, badges) => {
    expect(inputBadges({ ...nothing, ...inputs })).toEqual(badges);
  });
});

describe('litLevelBars', () => {
  it.each([
    [0, [false, false, false, false]],
    [1, [true, false, false, false]],
    [25, [true, false, false, false]],
    [26, [true, true, false, false]],
    [75, [true, true, true, false]],
    [76, [true, true, true, true]],
    [100, [true, true, true, true]],
  ])('level %i lights %j', (level, lit) => {
    expect(litLevelBars(level)).toEqual(lit);
  });
});

describe('microphones and output device', () => {
  const microphones = [
    { id: 'alsa_input.usb', name: 'USB Microphone Pro Studio Edition', isDefault: false },
    { id: 'alsa_input.pci', name: '内置麦克风', isDefault: true },
  ];

  it('cuts long names to 20 characters', () => {
    expect(microphoneLabel(microphones[0]!)).toBe('USB Microphone Pro S…');
    expect(microphoneLabel(microphones[1]!)).toBe('内置麦克风');
  });

  it('names the chosen microphone in the tooltip', () => {
    expect(microphoneTooltip(microphones, 'alsa_input.pci')).toBe('麦克风：内置麦克风');
    expect(microphoneTooltip(microphones, null)).toBe('选择麦克风');
    expect(microphoneTooltip(microphones, 'gone')).toBe('选择麦克风');
  });

  it('keeps the chosen microphone only while it is listed', () => {
    expect(keptMicrophone(microphones, 'alsa_input.pci')).toBe('alsa_input.pci');
    expect(keptMicrophone(microphones, 'gone')).toBeNull();
    expect(keptMicrophone([], null)).toBeNull();
  });

  it('names the output device in the system-sound tooltip', () => {
    expect(systemAudioTooltip('Built-in Audio Analog Stereo')).toBe('系统声音（来自 Built-in Audio Analog Stereo）');
    expect(systemAudioTooltip(null)).toBe('系统声音（未检测到输出设备）');
  });
});
