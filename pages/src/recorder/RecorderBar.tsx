import '../ui/common.css';
import './recorder.css';
import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { barMode } from '../lib/state/recorderPhase';
import { useStore } from '../ui/useStore';
import { ControlStrip } from './ControlStrip';
import { CountdownStrip } from './CountdownStrip';
import { ErrorToast } from './ErrorToast';
import { createRecorderActions } from './recorderActions';
import { createRecorderStore } from './recorderStore';
import { SavingStatus } from './SavingStatus';
import { SetupControls } from './SetupControls';
import { useRecorderSync } from './useRecorderSync';

const PRIMARY_BUTTON = 0;
// Presses on these keep their own meaning; anywhere else on the bar moves the window.
const NOT_A_HANDLE = 'button, select, option, input, .recorder-area';

/** The floating recorder bar: set-up before a recording, the control strip during it. */
export function RecorderBar() {
  const [store] = useState(createRecorderStore);
  const [actions] = useState(() => createRecorderActions(store));
  const state = useStore(store);
  useRecorderSync(actions);

  useEffect(() => {
    // The webview's own menu (reload, inspect) means nothing on a control bar.
    const suppress = (event: Event) => event.preventDefault();
    document.addEventListener('contextmenu', suppress);
    return () => document.removeEventListener('contextmenu', suppress);
  }, []);

  useEffect(() => {
    // Escape puts the set-up bar away. While a recording runs or is being saved it does nothing:
    // the bar is the recording's only control on screen, and a key pressed for another purpose
    // must neither stop the recording nor hide its controls.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || barMode(store.get().status.phase) !== 'setup') return;
      void actions.hide();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [store, actions]);

  const onMouseDown = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
    if (event.button !== PRIMARY_BUTTON) return;
    if (event.target instanceof Element && event.target.closest(NOT_A_HANDLE)) return;
    actions.dragWindow();
  };

  const mode = barMode(state.status.phase);
  return (
    <>
      {state.error && <ErrorToast text={state.error} onDismiss={actions.dismissError} />}
      <div class={`recorder-bar recorder-bar--${mode}`} role="toolbar" aria-label="录制栏" onMouseDown={onMouseDown}>
        {mode === 'setup' && state.countdown !== null && (
          <CountdownStrip left={state.countdown} onSkip={actions.skipCountdown} onCancel={actions.cancelCountdown} />
        )}
        {mode === 'setup' && state.countdown === null && <SetupControls state={state} actions={actions} />}
        {mode === 'recording' && <ControlStrip state={state} actions={actions} />}
        {mode === 'saving' && <SavingStatus />}
      </div>
    </>
  );
}
