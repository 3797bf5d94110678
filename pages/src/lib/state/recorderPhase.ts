// The recorder's phases as the pages see them: "idle", "recording", "paused", "finalizing", "failed".

export type BarMode = 'setup' | 'recording' | 'saving';

/** What the recorder bar shows in a phase; any phase it does not know is taken as saving. */
export function barMode(phase: string): BarMode {
  if (phase === 'idle' || phase === 'failed') return 'setup';
  if (phase === 'recording' || phase === 'paused') return 'recording';
  return 'saving';
}

/** True when the phase change means a recording has just been saved as a project. */
export function isRecordingSaved(previousPhase: string | null, phase: string): boolean {
  return previousPhase === 'finalizing' && phase === 'idle';
}

/** True when the phase change means saving the recording has just failed. */
export function isSavingFailed(previousPhase: string | null, phase: string): boolean {
  return phase === 'failed' && previousPhase !== 'failed';
}
