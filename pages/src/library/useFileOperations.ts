import { useRef, useState } from 'preact/hooks';
import { errorText, invoke, showContextMenu, type MenuItem } from '../bridge';
import type { ProjectSummary } from './projectTypes';

const SAVE_VIDEO = 'library-save-video';
const REVEAL_VIDEO = 'library-reveal-video';

const VIDEO_MENU: readonly MenuItem[] = [
  { id: SAVE_VIDEO, label: '另存为…' },
  { id: REVEAL_VIDEO, label: '视频文件路径' },
];

export interface FileOperations {
  /** A file operation is running; cards' controls wait for it. */
  busy: boolean;
  notice: string | null;
  openVideoMenu: (project: ProjectSummary) => Promise<void>;
}

/** The card menu and what it offers: a copy of the recorded video, or the video in the file manager. */
export function useFileOperations(): FileOperations {
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const running = useRef(false);
  const menuOpen = useRef(false);

  const saveAs = async (project: ProjectSummary) => {
    setNotice('正在另存为原视频…');
    try {
      const path = await invoke('save_project_video_as', { id: project.id });
      setNotice(path ? `已另存为：${path}` : null);
    } catch (error) {
      setNotice(null);
      window.alert(`另存为失败：${errorText(error)}`);
    }
  };

  const reveal = async (project: ProjectSummary) => {
    setNotice('正在定位视频文件…');
    try {
      await invoke('reveal_project_video', { id: project.id });
      setNotice(null);
    } catch (error) {
      setNotice(null);
      window.alert(`打开视频文件路径失败：${errorText(error)}`);
    }
  };

  const run = async (operation: (project: ProjectSummary) => Promise<void>, project: ProjectSummary) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await operation(project);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const openVideoMenu = async (project: ProjectSummary) => {
    if (running.current || menuOpen.current) return;
    menuOpen.current = true;
    let chosen: string | null;
    try {
      chosen = await showContextMenu(VIDEO_MENU);
    } catch (error) {
      window.alert(`打开视频菜单失败：${errorText(error)}`);
      return;
    } finally {
      menuOpen.current = false;
    }
    if (chosen === SAVE_VIDEO) await run(saveAs, project);
    else if (chosen === REVEAL_VIDEO) await run(reveal, project);
  };

  return { busy, notice, openVideoMenu };
}
