import { describe, expect, it } from 'vitest';
import type { CaptureSource } from './captureSources';
import {
  choicesOf,
  rememberedMicrophoneId,
  rememberedSelection,
  type BarChoices,
  type RememberedMicrophone,
  type RememberedSource,
} from './recorderChoices';
import type { Microphone } from './recordingInputs';

const display = (id: number, isPrimary = false): CaptureSource => ({
  id: `display:${id}`,
  kind: 'display',
  title: `显示器 ${id}`,
  width: 1920,
  height: 1080,
  isPrimary,
  chosenByDesktop: false,
});
const window = (id: number): CaptureSource => ({
  id: `window:${id}`,
  kind: 'window',
  title: `窗口 ${id}`,
  width: 800,
  height: 600,
  isPrimary: false,
  chosenByDesktop: false,
});

const SOURCES = [display(1), display(2, true), window(77)];
const area = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });
const kept = (kind: RememberedSource['kind'], id: string, rect: RememberedSource['area'] = null): RememberedSource => ({
  kind,
  id,
  area: rect,
});

describe('a remembered source among the sources listed now', () => {
  it.each<[string, readonly CaptureSource[], RememberedSource | null, string | null, object | null]>([
    ['a window still there', SOURCES, kept('window', 'window:77'), 'window:77', null],
    ['a display still there', SOURCES, kept('display', 'display:1'), 'display:1', null],
    ['a window that has gone: the primary display', SOURCES, kept('window', 'window:78'), 'display:2', null],
    ['a display that has gone', SOURCES, kept('display', 'display:9'), 'display:2', null],
    ['nothing remembered', SOURCES, null, 'display:2', null],
    ['no primary display: the first', [display(1), window(77)], kept('window', 'window:5'), 'display:1', null],
    ['nothing to record', [], kept('window', 'window:77'), null, null],
    [
      'an area inside its display',
      SOURCES,
      kept('area', 'display:1', area(1600, 780, 320, 300)),
      'display:1',
      { sourceId: 'display:1', x: 1600, y: 780, width: 320, height: 300 },
    ],
    ['an area past its display, now smaller', SOURCES, kept('area', 'display:1', area(1601, 0, 320, 240)), 'display:1', null],
    ['an area past its bottom edge', SOURCES, kept('area', 'display:1', area(0, 841, 320, 240)), 'display:1', null],
    ['an area on a display that has gone', SOURCES, kept('area', 'display:9', area(0, 0, 320, 240)), 'display:2', null],
  ])('%s', (_case, sources, remembered, selectedSourceId, picked) => {
    expect(rememberedSelection(sources, remembered)).toEqual({ selectedSourceId, area: picked });
  });
});

describe('a remembered microphone among those listed now', () => {
  const mic = (id: string, name: string, isDefault = false): Microphone => ({ id, name, isDefault });
  const LISTED = [mic('0', '内置麦克风'), mic('1', 'USB 麦克风', true), mic('2', '耳机')];
  const remembered = (id: string, name: string): RememberedMicrophone => ({ id, name });

  it.each<[string, readonly Microphone[], RememberedMicrophone | null, string | null]>([
    ['the same one', LISTED, remembered('2', '耳机'), '2'],
    ['moved in the list: found by its name', LISTED, remembered('0', '耳机'), '2'],
    ['gone: the default microphone', LISTED, remembered('5', '蓝牙耳机'), '1'],
    ['its place taken by another: the default', LISTED, remembered('2', '蓝牙耳机'), '1'],
    ['gone, with no default marked: the first', [mic('3', 'A'), mic('4', 'B')], remembered('0', '耳机'), '3'],
    ['gone, with no microphone left: none', [], remembered('0', '耳机'), null],
    ['none remembered stays none', LISTED, null, null],
  ])('%s', (_case, microphones, kept, expected) => {
    expect(rememberedMicrophoneId(microphones, kept)).toBe(expected);
  });
});

describe('what the bar remembers of its choices', () => {
  const bar: BarChoices = {
    sources: SOURCES,
    selectedSourceId: 'window:77',
    area: null,
    systemAudio: false,
    microphones: [{ id: '1', name: 'USB 麦克风', isDefault: false }],
    microphoneId: '1',
    cameraChoice: true,
  };
  const picked = { sourceId: 'display:1', ...area(10, 20, 320, 240) };

  it.each<[string, Partial<BarChoices>, object]>([
    [
      'a window with every input',
      {},
      {
        source: { kind: 'window', id: 'window:77', area: null },
        systemAudio: false,
        microphone: { id: '1', name: 'USB 麦克风' },
        camera: true,
      },
    ],
    [
      'an area on its display',
      { selectedSourceId: 'display:1', area: picked, microphoneId: null, cameraChoice: false },
      {
        source: { kind: 'area', id: 'display:1', area: area(10, 20, 320, 240) },
        systemAudio: false,
        microphone: null,
        camera: false,
      },
    ],
    [
      'an area of another display is no part of the choice',
      { selectedSourceId: 'display:2', area: picked },
      { source: { kind: 'display', id: 'display:2', area: null } },
    ],
    ['a selection not listed (yet)', { selectedSourceId: 'window:5' }, { source: null }],
    ['a microphone not listed', { microphoneId: '7' }, { microphone: null }],
  ])('%s', (_case, change, expected) => {
    expect(choicesOf({ ...bar, ...change })).toMatchObject(expected);
  });
});
