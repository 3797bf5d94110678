// The library self-check, run in the library window's page by the program itself when
// VORNEL_SMOKE_TEST is set. It speaks to the system through the raw command bridge, so it checks
// the bridge, the media door and the page's media stack of this installation, not the page's
// own code. Its verdict becomes the fixture project's title, which the program watches.
(async () => {
  const FIXTURE = 'ci-macos-smoke';
  const passed = [];

  const call = async (cmd, args = {}) => {
    const reply = await window.webkit.messageHandlers.vornel.postMessage({ cmd, args });
    return JSON.parse(reply);
  };
  const callError = async (cmd, args) => {
    try {
      await call(cmd, args);
    } catch (error) {
      return String(error && error.message ? error.message : error);
    }
    return null;
  };
  const check = (condition, what) => {
    if (!condition) throw new Error(what);
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const within = (promise, ms, what) =>
    Promise.race([promise, sleep(ms).then(() => Promise.reject(new Error(`${what} 超时`)))]);
  const once = (target, event, failure = `${event} 前出错`) =>
    new Promise((resolve, reject) => {
      target.addEventListener(event, resolve, { once: true });
      target.addEventListener('error', () => reject(new Error(failure)), { once: true });
    });
  const mediaDoorUrl = (file) => `${window.__VORNEL__.mediaBase}${FIXTURE}/${file}`;

  // A frame of the video drawn on a canvas, read back: the picture is really decoded and the
  // canvas is not tainted.
  const drawVideo = async (file, seekTo) => {
    const video = document.createElement('video');
    video.crossOrigin = 'anonymous';
    video.muted = true;
    video.preload = 'auto';
    video.src = mediaDoorUrl(file);
    await within(once(video, 'loadeddata', `${file} 无法解码`), 20000, `${file} 加载`);
    if (seekTo !== undefined) {
      await within(video.play(), 20000, `${file} 播放`);
      video.pause();
      video.currentTime = Math.min(seekTo, Math.max(0, video.duration - 0.1));
      await within(once(video, 'seeked', `${file} 跳转出错`), 20000, `${file} 跳转`);
    }
    check(video.videoWidth > 0 && video.videoHeight > 0, `${file} 没有画面`);
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(video, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let lit = 0;
    for (let i = 0; i < pixels.length; i += 4 * 97) lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 30 ? 1 : 0;
    check(lit > 0, `${file} 画面全黑`);
    video.removeAttribute('src');
    video.load();
  };

  const toBase64 = async (blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };


  const recordWithMediaRecorder = async (canvas, paint, write) => {
    const painter = setInterval(paint, 40);
    const stream = canvas.captureStream(25);
    const recorder = new MediaRecorder(stream);
    const pending = [];
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) pending.push(event.data.arrayBuffer().then(write));
    };
    const stopped = once(recorder, 'stop');
    recorder.start(200);
    await sleep(700);
    recorder.pause();
    await sleep(200);
    recorder.resume();
    await sleep(700);
    recorder.stop();
    await within(stopped, 10000, '摄像头录制停止');
    clearInterval(painter);
    stream.getTracks().forEach((track) => track.stop());
    await Promise.all(pending);
  };

  const recordWithVideoEncoder = async (canvas, paint, write) => {
    const failures = [];
    const encoder = new VideoEncoder({
      output: (chunk) => {
        const bytes = new Uint8Array(chunk.byteLength);
        chunk.copyTo(bytes);
        write(bytes);
      },
      error: (error) => failures.push(String(error)),
    });
    encoder.configure({ codec: 'vp8', width: canvas.width, height: canvas.height, bitrate: 500000, framerate: 25 });
    // 40 frames at 25 per second, with a pause after the first 18: the pause leaves a gap in time.
    for (let i = 0, time = 0; i < 40; i++, time += i === 18 ? 240000 : 40000) {
      paint();
      const frame = new VideoFrame(canvas, { timestamp: time });
      encoder.encode(frame, { keyFrame: i === 0 || i === 18 });
      frame.close();
    }
    await encoder.flush();
    encoder.close();
    check(failures.length === 0, `视频编码失败: ${failures[0]}`);
  };

  try {
    // The batch-selection toggle of the library page.
    // It is usable once the library has listed the fixture.
    const findBatch = () =>
      [...document.querySelectorAll('button')].find((b) => b.textContent.includes('批量选择') && !b.disabled);
    for (let waited = 0; !findBatch() && waited < 10000; waited += 100) await sleep(100);
    const batch = findBatch();
    check(batch, '找不到“批量选择”');
    batch.click();
    await sleep(100);
    check(!batch.textContent.includes('批量选择') || batch.getAttribute('aria-pressed') === 'true', '批量选择未切换');
    batch.click();
    passed.push('batch');

    // Reveal, and the refusal of an id that leaves the projects folder.
    await call('reveal_project_video', { id: FIXTURE });
    check((await callError('reveal_project_video', { id: `../${FIXTURE}` })) !== null, '无效 id 未被拒绝');
    passed.push('reveal');

    // The media scheme: its URL form, and a byte range on both doors.
    const url = await call('media_url', { id: FIXTURE, file: 'screen.mp4' });
    check(typeof url === 'string' && url.startsWith('media://localhost/'), `媒体地址无效: ${url}`);
    for (const address of [url, mediaDoorUrl('screen.mp4')]) {
      const response = await within(fetch(address, { headers: { Range: 'bytes=0-127' } }), 10000, '范围请求');
      const body = await response.arrayBuffer();
      check(response.status === 206 && body.byteLength === 128, `范围请求得到 ${response.status}/${body.byteLength}`);
    }
    passed.push('media');

    await drawVideo('screen.mp4', 0.5);
    passed.push('video');
    await drawVideo('camera.mp4');
    passed.push('camera');

    // A short canvas recording through the camera file commands, paused and resumed once: the
    // page's media recorder when it yields data, else the page's video encoder.
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const context = canvas.getContext('2d');
    let hue = 0;
    const paint = () => {
      hue = (hue + 25) % 360;
      context.fillStyle = `hsl(${hue} 80% 50%)`;
      context.fillRect(0, 0, canvas.width, canvas.height);
    };
    // One chunk after the other, in the order they were made.
    let writes = Promise.resolve();
    let written = 0;
    const write = (bytes) => {
      written += bytes.byteLength;
      writes = writes.then(async () =>
        call('write_camera_chunk', { projectId: FIXTURE, chunkB64: await toBase64(new Blob([bytes])) }),
      );
    };
    await call('begin_camera_file', { projectId: FIXTURE });
    await recordWithMediaRecorder(canvas, paint, write);
    if (written === 0) await recordWithVideoEncoder(canvas, paint, write);
    await writes;
    const finished = await call('finish_camera_file', { projectId: FIXTURE, success: true });
    check(finished === true, `摄像头文件过小（${written} 字节）`);
    passed.push('recorder');

    await call('rename_project', { id: FIXTURE, title: `MAC_SMOKE_PASS:${passed.join(',')}` });
  } catch (error) {
    const text = String(error && error.message ? error.message : error);
    await call('rename_project', { id: FIXTURE, title: `MAC_SMOKE_FAIL:${[...text].slice(0, 63).join('')}` }).catch(
      () => {},
    );
  }
})();
