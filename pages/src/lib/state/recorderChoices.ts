// What the recorder bar remembers from one run to the next (the system keeps it in the user's
// configuration folder), and how those choices meet the sources and microphones there are now:
// one that has gone gives way quietly to the bar's usual first choice.
import { selectSource, type CaptureSource, type PickedArea } from './captureSources';
import type { Microphone } from './recordingInputs';

export interface RememberedSource {
  readonly kind: 'display' | 'window' | 'area';
  readonly id: string;
  /** In the display's pixels, with the kind "area" only. */
  readonly area: { readonly x: number; readonly y: number; readonly width: number; readonly height: number } | null;
}

/** Its id is its place in the device list, which another device plugged in moves: the name is
 *  kept to find it again. */
export interface RememberedMicrophone {
  readonly id: string;
  readonly name: string;
}

export interface RecorderChoices {
  readonly source: RememberedSource | null;
  readonly systemAudio: boolean;
  readonly microphone: RememberedMicrophone | null;
  readonly camera: boolean;
}

export const DEFAULT_CHOICES: RecorderChoices = { source: null, systemAudio: true, microphone: null, camera: false };

export interface Selection {
  readonly selectedSourceId: string | null;
  readonly area: PickedArea | null;
}

/**
 * The selection a remembered source gives among the sources listed now: that source while it is
 * listed, else the bar's usual choice. Its area comes back only on that display and only while
 * it still lies inside it.
 */
export function rememberedSelection(sources: readonly CaptureSource[], remembered: RememberedSource | null): Selection {
  const selectedSourceId = selectSource(sources, remembered?.id ?? null);
  const area = remembered?.kind === 'area' ? remembered.area : null;
  const display = sources.find((source) => source.id === selectedSourceId && source.kind === 'display');
  const fits =
    area !== null && display !== undefined && display.id === remembered?.id &&
    area.x + area.width <= display.width && area.y + area.height <= display.height;
  return { selectedSourceId, area: fits ? { sourceId: display.id, ...area } : null };
}

/**
 * The microphone a remembered one gives among those listed now: the same id under the same name,
 * else one of that name, else the system's default (the first when none is marked). None stays
 * none, and without microphones there is none to give.
 */
export function rememberedMicrophoneId(
  microphones: readonly Microphone[],
  remembered: RememberedMicrophone | null,
): string | null {
  if (remembered === null) return null;
  const chosen =
    microphones.find((microphone) => microphone.id === remembered.id && microphone.name === remembered.name) ??
    microphones.find((microphone) => microphone.name === remembered.name) ??
    microphones.find((microphone) => microphone.isDefault) ??
    microphones[0];
  return chosen?.id ?? null;
}

export interface BarChoices {
  readonly sources: readonly CaptureSource[];
  readonly selectedSourceId: string | null;
  readonly area: PickedArea | null;
  readonly systemAudio: boolean;
  readonly microphones: readonly Microphone[];
  readonly microphoneId: string | null;
  readonly cameraChoice: boolean;
}

/** What the bar has chosen, as it is remembered. */
export function choicesOf(bar: BarChoices): RecorderChoices {
  const selected = bar.sources.find((source) => source.id === bar.selectedSourceId);
  const area = bar.area !== null && bar.area.sourceId === selected?.id ? bar.area : null;
  const microphone = bar.microphones.find((candidate) => candidate.id === bar.microphoneId);
  return {
    source: selected
      ? {
          kind: area ? 'area' : selected.kind,
          id: selected.id,
          area: area ? { x: area.x, y: area.y, width: area.width, height: area.height } : null,
        }
      : null,
    systemAudio: bar.systemAudio,
    microphone: microphone ? { id: microphone.id, name: microphone.name } : null,
    camera: bar.cameraChoice,
  };
}
