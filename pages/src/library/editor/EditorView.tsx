import '../../ui/common.css';
import './editor.css';
import { useEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { mediaUrl, PROJECT_FILES } from '../../bridge';
import { updateKeyframeCache, keyframesOf, EMPTY_KEYFRAME_CACHE, type KeyframeCache } from '../../lib/scene/keyframeCache';
import { keptRanges, keptSeconds, outputTime, withCut, type TimeRange } from '../../lib/scene/keptTime';
import { buildPointerPath, EMPTY_POINTER_PATH } from '../../lib/scene/pointer';
import { addSegmentAt } from '../../lib/scene/zoomSegments';
import { canRedo, canUndo, historyReducer, initialHistory } from '../../lib/state/editorHistory';
import { editedWork, initialEditorState, selectedSegment } from '../../lib/state/editorState';
import { ErrorGuard } from '../../ui/ErrorGuard';
import type { ProjectSummary } from '../projectTypes';
import { BackButton, EditorHeader } from './EditorHeader';
import { ExportOverlay } from './ExportOverlay';
import { SidePanel, type PanelTab } from './SidePanel';
import { PreviewStage } from './PreviewStage';
import { Timeline, Transport, type PlayButtonState } from './Transport';
import { useCaptionGeneration } from './useCaptionGeneration';
import { useEditorKeys } from './useEditorKeys';
import { playStart, useKeptPlayback } from './useKeptPlayback';
import { useExportFlow } from './useExportFlow';
import { useProjectEdits } from './useProjectEdits';
import { useProjectTracks } from './useProjectTracks';

/** Said for a recording made where no program may ask where the pointer is (Wayland). */
export const POINTER_IN_PICTURE =
  '这段录制来自 Wayland 会话：指针已录在画面中，没有单独的指针轨迹，因此预览不再另画指针，也没有点击建议。';
/** Said for a pointer track without a press: one made from a Wayland portal's positions has none. */
export const NO_PRESSES = '这段录制的指针轨迹中没有鼠标点击，因此没有点击建议；可用“＋ 缩放片段”手动添加。';

interface EditorViewProps {
  project: ProjectSummary;
  onBack: () => void;
}

/** A project opened from the library; a fault in it leaves the way back open. */
export function EditorView({ project, onBack }: EditorViewProps) {
  return (
    <ErrorGuard key={project.id} fallback={(error) => <EditorFailure error={error} onBack={onBack} />}>
      <Editor project={project} onBack={onBack} />
    </ErrorGuard>
  );
}

function EditorFailure({ error, onBack }: { error: unknown; onBack: () => void }) {
  return (
    <section class="editor editor--failed">
      <header class="editor__header">
        <BackButton label="← 返回" onBack={onBack} />
        <h1 class="editor__title">编辑器出现错误</h1>
      </header>
      <p class="editor__failure" role="alert">
        {error instanceof Error ? error.message : String(error)}
      </p>
    </section>
  );
}

const VIDEO_LOAD_FAILED = '视频加载失败，请返回媒体库后重试。';

function Editor({ project, onBack }: EditorViewProps) {
  const video = useRef<HTMLVideoElement>(null);
  const spare = useRef<HTMLVideoElement>(null);
  const camera = useRef<HTMLVideoElement>(null);
  const [history, dispatch] = useReducer(historyReducer, project, (p) => initialHistory(initialEditorState(p)));
  const state = history.present;
  const { duration, segments, selectedId, look, showCaptions, pointer, trims, cuts } = state;
  const kept = useMemo(() => keptRanges(duration, trims, cuts), [duration, trims, cuts]);
  // The range chosen for a cut: the view's, not the work's, so it is no undo step.
  const [selection, setSelection] = useState<TimeRange | null>(null);
  const [cutProblem, setCutProblem] = useState('');
  const edits = useProjectEdits(project.id, editedWork(state), (work) => dispatch({ type: 'loadEdits', work }));
  const undo = () => dispatch({ type: 'undo' });
  const redo = () => dispatch({ type: 'redo' });
  const back = () => {
    edits.flush();
    onBack();
  };
  const [playing, setPlaying] = useState(false);
  // A press before the recording can play is kept and shown: the first recording opened in the
  // page's process waits for the media stack to start, which can take a while on a busy machine.
  const [canPlay, setCanPlay] = useState(false);
  const [playWanted, setPlayWanted] = useState(false);
  const [currentTime, setCurrentTime] = useState(0);
  const [loadError, setLoadError] = useState('');
  const [tab, setTab] = useState<PanelTab>('look');
  const tracks = useProjectTracks(project.id);
  const hasPresses = useMemo(() => tracks.samples?.some((s) => s.kind === 'down') ?? false, [tracks.samples]);
  const captionRun = useCaptionGeneration(project.id, (cues) => {
    tracks.setCaptions(cues);
    dispatch({ type: 'showCaptions', on: true });
  });
  const exporting = useExportFlow();

  // Only the segments whose record or track changed get new keyframes.
  const cache = useRef<KeyframeCache>(EMPTY_KEYFRAME_CACHE);
  const keyframes = useMemo(() => {
    cache.current = updateKeyframeCache(cache.current, segments, tracks.samples ?? []);
    return cache.current;
  }, [segments, tracks.samples]);
  // The smoothed path is worked out once per track and setting; every frame only reads it.
  const pointerPath = useMemo(
    () => (tracks.samples ? buildPointerPath(tracks.samples, pointer.smoothing) : EMPTY_POINTER_PATH),
    [tracks.samples, pointer.smoothing],
  );

  useEffect(() => {
    // Sound must not go on playing behind the grid; at a cut the shown element changes.
    return () => video.current?.pause();
  }, []);

  // A drag (a slider, the bubble, a chip) is one undo step: it ends when the pointer or key is let
  // go, after the element's own handler has made its last change of the drag.
  useEffect(() => {
    const endGesture = () => dispatch({ type: 'endGesture' });
    window.addEventListener('pointerup', endGesture);
    window.addEventListener('keyup', endGesture);
    return () => {
      window.removeEventListener('pointerup', endGesture);
      window.removeEventListener('keyup', endGesture);
    };
  }, []);

  const seek = (time: number) => {
    const element = video.current;
    const target = Math.min(Math.max(time, 0), duration);
    if (element) element.currentTime = target;
    setCurrentTime(target);
    const clip = camera.current;
    if (clip) clip.currentTime = Number.isFinite(clip.duration) ? Math.min(target, clip.duration) : target;
  };

  // A refused start ends the wish to play with it.
  const play = (element: HTMLVideoElement) =>
    void element.play().catch((error: unknown) => {
      console.warn('播放失败', error);
      setPlayWanted(false);
    });

  const togglePlayback = () => {
    const element = video.current;
    if (!element) return;
    if (!canPlay) setPlayWanted((wanted) => !wanted);
    else if (element.paused) playKept(element);
    else element.pause();
  };

  // Play begins on kept time: at the trim start, or after the cut the playhead stands in.
  const playKept = (element: HTMLVideoElement) => {
    const start = playStart(kept, element.currentTime);
    if (start !== null && start !== element.currentTime) seek(start);
    play(element);
  };
  useKeptPlayback(video, kept, playing, seek, spare);

  const selectRange = (range: TimeRange | null) => {
    setSelection(range);
    setCutProblem('');
  };
  const cutSelection = () => {
    if (!selection) return;
    if (!withCut(duration, trims, cuts, selection)) {
      setCutProblem('剪掉后剩余不足 0.5 秒，未剪');
      return;
    }
    dispatch({ type: 'cutRange', range: selection });
    setSelection(null);
  };

  // The wish holds until the element plays or pauses, so the button goes straight to 暂停.
  useEffect(() => {
    const element = video.current;
    if (!canPlay || !playWanted || !element) return;
    playKept(element);
  }, [canPlay, playWanted]);

  const playButton: PlayButtonState = playing
    ? 'playing'
    : playWanted
      ? 'waitingToPlay'
      : canPlay || loadError
        ? 'paused'
        : 'loading';

  const deleteSelected = () => dispatch({ type: 'deleteSelected' });
  useEditorKeys({ togglePlayback, deleteSelected, undo, redo });

  const addSegment = () => {
    const segment = addSegmentAt(currentTime, duration);
    if (segment) dispatch({ type: 'addSegment', segment });
  };

  const screenUrl = mediaUrl(project.id, PROJECT_FILES.screenVideo);
  const cameraUrl = project.hasCamera && look.faceCam ? mediaUrl(project.id, PROJECT_FILES.cameraVideo) : null;
  const shownCaptions = showCaptions ? tracks.captions : null;
  const startExport = () =>
    void exporting.start(project.id, () => ({
      projectId: project.id,
      duration,
      kept,
      look,
      screenUrl,
      cameraUrl,
      pointerPath,
      pointer,
      segments,
      keyframesOf: (id) => keyframesOf(keyframes, id),
      captions: shownCaptions,
      hasAudio: project.hasAudio,
    }));

  return (
    <section class="editor">
      <EditorHeader
        project={project}
        exporting={exporting}
        undo={{ canUndo: canUndo(history), canRedo: canRedo(history), onUndo: undo, onRedo: redo }}
        onBack={back}
        onExport={startExport}
      />
      {edits.notice && (
        <p class="editor__notice" role="status">
          <span class="editor__notice-text" title={edits.notice}>
            {edits.notice}
          </span>
          <button type="button" class="vn-button" onClick={edits.dismissNotice}>
            知道了
          </button>
        </p>
      )}
      <div class="editor__body">
        <SidePanel
          tab={tab}
          onTab={setTab}
          look={look}
          hasCamera={project.hasCamera}
          segment={selectedSegment(state)}
          onLook={(change) => dispatch({ type: 'changeLook', change })}
          pointer={pointer}
          onPointer={(change) => dispatch({ type: 'changePointer', change })}
          onSegment={(change) => dispatch({ type: 'changeSegment', change })}
          onDeleteSegment={deleteSelected}
          hasCaptions={tracks.captions !== null}
          showCaptions={showCaptions}
          progress={captionRun.progress}
          error={captionRun.error}
          onShowCaptions={(on) => dispatch({ type: 'showCaptions', on })}
          onGenerate={() => void captionRun.generate()}
        />
        <div class="editor__stage">
          <PreviewStage
            screenUrl={screenUrl}
            cameraUrl={cameraUrl}
            sourceWidth={project.width}
            sourceHeight={project.height}
            look={look}
            segments={segments}
            keyframes={keyframes}
            pointerPath={tracks.samples ? pointerPath : null}
            pointer={pointer}
            captions={shownCaptions}
            videoRef={video}
            spareRef={spare}
            withSpare={kept.length > 1}
            cameraRef={camera}
            onMetadata={(element) => {
              element.volume = 1;
              setLoadError('');
              dispatch({ type: 'durationKnown', duration: element.duration });
            }}
            onCanPlay={() => setCanPlay(true)}
            onTimeUpdate={setCurrentTime}
            onPlayingChange={(now) => {
              setPlaying(now);
              setPlayWanted(false);
            }}
            onLoadError={() => {
              setPlayWanted(false);
              setLoadError(VIDEO_LOAD_FAILED);
            }}
            onBubbleMove={(position) => dispatch({ type: 'moveBubble', position })}
          />
          {loadError && (
            <p class="editor__error" role="alert">
              {loadError}
            </p>
          )}
          {tracks.cursorProblem && (
            <p class="editor__error" role="status">
              {tracks.cursorProblem}
            </p>
          )}
          {tracks.pointerInPicture && (
            <p class="editor__error editor__pointer-note" role="status">
              {POINTER_IN_PICTURE}
            </p>
          )}
          {tracks.samples !== null && !hasPresses && (
            <p class="editor__error editor__pointer-note" role="status">
              {NO_PRESSES}
            </p>
          )}
        </div>
      </div>
      <footer class="editor__footer">
        <Transport
          play={playButton}
          currentTime={outputTime(kept, currentTime)}
          duration={keptSeconds(kept)}
          canSuggest={hasPresses}
          canCut={selection !== null}
          cutProblem={cutProblem}
          onCut={cutSelection}
          onToggle={togglePlayback}
          onAddSegment={addSegment}
          onSuggest={() => dispatch({ type: 'suggestZooms', samples: tracks.samples ?? [] })}
        />
        <Timeline
          segments={segments}
          selectedId={selectedId}
          currentTime={currentTime}
          duration={duration}
          onSeek={seek}
          onSelect={(id) => dispatch({ type: 'select', id })}
          onPlace={(id, span, settle) => dispatch({ type: 'placeSegment', id, ...span, settle })}
          trims={trims}
          cuts={cuts}
          selection={selection}
          onSelectRange={selectRange}
          onTrim={(asked, held) => dispatch({ type: 'trim', trims: asked, held })}
          onRestoreCut={(index) => dispatch({ type: 'restoreCut', index })}
        />
      </footer>
      <ExportOverlay
        state={exporting.overlay}
        onCancel={exporting.cancel}
        onOpenFolder={() => void exporting.openFolder()}
        onClose={exporting.close}
      />
    </section>
  );
}
