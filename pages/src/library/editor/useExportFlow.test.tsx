import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { commandReplies, installFakeShell, mountPageRoot, settle, stubDialogs } from '../../testing/fakeShell';
import type { ExportJob } from './exportJob';
import { useExportFlow, type ExportFlow } from './useExportFlow';

// The loopback door's secret is what admits to the recordings: a failure that quotes a media
// URL must reach the user without it.
const SECRET = '0123456789abcdef0123456789abcdef';
const MEDIA_URL = `http://127.0.0.1:41234/${SECRET}/media/p1/screen.mp4`;

let root: HTMLElement;
mountPageRoot((element) => {
  root = element;
  installFakeShell(commandReplies({ choose_export_path: async () => '/out/clip.mp4' }), 'library');
});

function mountFlow(render_: (job: ExportJob) => Promise<string>): () => ExportFlow {
  let flow: ExportFlow | null = null;
  function Probe() {
    flow = useExportFlow(render_);
    return null;
  }
  act(() => render(<Probe />, root));
  return () => flow!;
}

const inputs = () => ({ projectId: 'p1', duration: 1, screenUrl: MEDIA_URL, cameraUrl: null }) as unknown as Omit<
  ExportJob,
  'format' | 'resolution' | 'onProgress' | 'token'
>;

describe('an export failure', () => {
  it.each([
    [`视频加载失败: ${MEDIA_URL}`, '导出失败：视频加载失败: （本地媒体地址）'],
    [`视频解码失败: Load failed (${MEDIA_URL}?range=0-99)`, '导出失败：视频解码失败: Load failed (（本地媒体地址）)'],
    [`导出帧发送失败 http://localhost:9/${SECRET}/frames/3 与 http://127.0.0.1/${SECRET}`,
      '导出失败：导出帧发送失败 （本地媒体地址） 与 （本地媒体地址）'],
    ['没有写入任何帧', '导出失败：没有写入任何帧'],
  ])('is shown without the secret: %s', async (thrown, shown) => {
    const dialogs = stubDialogs();
    const flow = mountFlow(async () => {
      throw new Error(thrown);
    });
    await act(() => flow().start('p1', inputs));
    await settle();
    expect(dialogs.alert).toHaveBeenCalledWith(shown);
    expect(String(dialogs.alert.mock.calls[0]?.[0])).not.toContain(SECRET);
  });
});
