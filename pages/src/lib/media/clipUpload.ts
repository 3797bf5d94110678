// The camera clip's pieces on their way to the project folder: each is sent once the one
// before it has been written, so the file holds them in the order they were made, and after
// the first failed write nothing more is sent (a clip with a hole in it is no clip).

export type SendPiece = (bytes: Uint8Array) => Promise<void>;

export class ClipUpload {
  private tail: Promise<void> = Promise.resolve();
  private failure: string | null = null;
  private sentBytes = 0;

  constructor(
    private readonly send: SendPiece,
    private readonly onFailure: (message: string) => void = () => {},
  ) {}

  /** Queues a piece; empty pieces and those after a failure are dropped. */
  push(bytes: Uint8Array): void {
    if (bytes.byteLength === 0 || this.failure !== null) return;
    this.tail = this.tail.then(async () => {
      if (this.failure !== null) return;
      try {
        await this.send(bytes);
        this.sentBytes += bytes.byteLength;
      } catch (error) {
        this.failure = error instanceof Error ? error.message : String(error);
        this.onFailure(this.failure);
      }
    });
  }

  /** Settles once every queued piece has been written or dropped. */
  drain(): Promise<void> {
    return this.tail;
  }

  /** The first write's failure, or null. */
  get error(): string | null {
    return this.failure;
  }

  get bytesWritten(): number {
    return this.sentBytes;
  }
}
