import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { installFakeShell, mountPageRoot } from '../testing/fakeShell';
import { EditorView } from './EditorView';
import type { ProjectSummary } from './projectTypes';

// A project whose media URL cannot be made stands in for an editor that throws while rendering.
vi.mock('../bridge', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge')>();
  return {
    ...actual,
    mediaUrl: (id: string, file: string) => {
      if (id === 'broken') throw new Error('无效的项目');
      return actual.mediaUrl(id, file);
    },
  };
});

function project(id: string, title: string): ProjectSummary {
  return {
    id,
    title,
    createdAt: '2024-03-05T10:00:00',
    durationSecs: 12,
    width: 1280,
    height: 720,
    hasCursorTrack: true,
    hasAudio: true,
    hasCamera: false,
  };
}

let root: HTMLElement;

mountPageRoot((element) => {
  root = element;
  installFakeShell(async () => 'null', 'library');
});

function backButton(): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((button) => button.textContent === '← 媒体库');
  if (!found) throw new Error('no back button');
  return found;
}

describe('EditorView', () => {
  it('plays the recorded video through the media door and pauses it when left', () => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    const onBack = vi.fn();
    act(() => render(<EditorView project={project('p1', '产品演示')} onBack={onBack} />, root));

    const video = root.querySelector('video')!;
    expect(video.getAttribute('src')).toBe('http://127.0.0.1:41234/secret/p1/screen.mp4');
    expect(video.getAttribute('crossorigin')).toBe('anonymous');
    expect(video.hasAttribute('controls')).toBe(true);
    expect(root.querySelector('.editor__title')?.textContent).toBe('产品演示');

    act(() => backButton().click());
    expect(onBack).toHaveBeenCalledTimes(1);

    act(() => render(null, root));
    expect(pause).toHaveBeenCalledTimes(1);
    pause.mockRestore();
  });

  it('shows the failure with the way back when the editor throws, and starts over for another project', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onBack = vi.fn();
    act(() => render(<EditorView project={project('broken', '坏的')} onBack={onBack} />, root));
    expect(root.querySelector('.editor')?.textContent).toBe('编辑器出现错误← 媒体库');
    act(() => backButton().click());
    expect(onBack).toHaveBeenCalledTimes(1);

    act(() => render(<EditorView project={project('p2', '好的')} onBack={onBack} />, root));
    expect(root.querySelector('.editor__title')?.textContent).toBe('好的');
    logged.mockRestore();
  });
});
