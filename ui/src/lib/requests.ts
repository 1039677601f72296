// Numbers requests whose answers may arrive out of order, so that only the
// answer to the latest one is kept.
export class LatestRequest {
  private current = 0;

  begin(): number {
    return ++this.current;
  }

  isLatest(ticket: number): boolean {
    return ticket === this.current;
  }

  // Runs one request; `keep` sees the answer only when no newer request was
  // made meanwhile. The promise resolves whether or not it was kept.
  async run<T>(request: () => Promise<T>, keep: (answer: T) => void): Promise<boolean> {
    const ticket = this.begin();
    const answer = await request();
    if (!this.isLatest(ticket)) return false;
    keep(answer);
    return true;
  }
}
