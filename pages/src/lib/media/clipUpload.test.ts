import { describe, expect, it } from 'vitest';
import { ClipUpload } from './clipUpload';

const piece = (...bytes: number[]) => new Uint8Array(bytes);

describe('ClipUpload', () => {
  it('sends each piece after the previous one was written, in order, skipping empty ones', async () => {
    const log: string[] = [];
    let active = 0;
    const upload = new ClipUpload(async (bytes) => {
      active += 1;
      expect(active).toBe(1);
      log.push(`start ${bytes[0]}`);
      // The first write is the slowest: a queue that does not wait would finish the others first.
      await new Promise((resolve) => setTimeout(resolve, bytes[0] === 1 ? 20 : 0));
      log.push(`end ${bytes[0]}`);
      active -= 1;
    });
    upload.push(piece(1, 1));
    upload.push(piece());
    upload.push(piece(2));
    upload.push(piece(3));
    await upload.drain();
    expect(log).toEqual(['start 1', 'end 1', 'start 2', 'end 2', 'start 3', 'end 3']);
    expect(upload.bytesWritten).toBe(4);
    expect(upload.error).toBeNull();
  });

  it('sends nothing after the first failed write and reports that failure once', async () => {
    const sent: number[] = [];
    const failures: string[] = [];
    const upload = new ClipUpload(
      async (bytes) => {
        sent.push(bytes[0] ?? -1);
        if (bytes[0] === 2) throw new Error('写入摄像头数据失败: Operation not permitted');
      },
      (message) => failures.push(message),
    );
    [1, 2, 3].forEach((n) => upload.push(piece(n)));
    await upload.drain();
    upload.push(piece(4));
    await upload.drain();
    expect(sent).toEqual([1, 2]);
    expect(failures).toEqual(['写入摄像头数据失败: Operation not permitted']);
    expect(upload.error).toBe('写入摄像头数据失败: Operation not permitted');
    expect(upload.bytesWritten).toBe(1);
  });
});
