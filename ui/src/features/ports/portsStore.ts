// The ports view's own state and work. It lives while the view is shown:
// listing (visibly or silently), freeing a port by number, and stopping
// processes one after the other.
import { errorText, type Api } from '../../lib/api';
import { parsePort, type StopConfirm } from './ports';
import type { PortEntry, StopResult } from '../../lib/types';

// The one banner of the view, kept as data so that it follows the language.
export type PortsBanner =
  | { kind: 'invalid' }
  | { kind: 'none'; port: number }
  | { kind: 'locked'; port: number; entry: PortEntry };

export interface StopRound {
  results: StopResult[];
  // The entries the stops were for, in the same order.
  entries: PortEntry[];
}

export interface PortsState {
  listing: PortEntry[] | null;
  loading: boolean;
  search: string;
  showAll: boolean;
  freeText: string;
  confirm: StopConfirm | null;
  // The name of the process being stopped; null while no stop runs.
  stopping: { name: string } | null;
  round: StopRound | null;
  banner: PortsBanner | null;
}

export interface PortsDeps {
  api: Pick<Api, 'listPorts' | 'stopPort'>;
  showError: (reason: unknown) => void;
  track: (name: string) => void;
  // Whether the page is visible: a hidden page lists nothing.
  visible: () => boolean;
}

export const PORTS_REFRESH_MS = 3000;

export class PortsStore {
  private state: PortsState = {
    listing: null,
    loading: false,
    search: '',
    showAll: false,
    freeText: '',
    confirm: null,
    stopping: null,
    round: null,
    banner: null,
  };
  private readonly subs = new Set<() => void>();
  // Listings may answer out of order, and a stop's answer is newer than any
  // listing that began before it: each source of a listing takes a number,
  // and an answer is kept only while its number is the latest.
  private listingTicket = 0;
  private visibleCalls = 0;

  constructor(private readonly deps: PortsDeps) {}

  get(): PortsState {
    return this.state;
  }

  subscribe(fn: () => void): () => void {
    this.subs.add(fn);
    return () => this.subs.delete(fn);
  }

  private set(patch: Partial<PortsState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.subs]) fn();
  }

  private keepListing(ticket: number, listing: PortEntry[]): void {
    if (ticket === this.listingTicket) this.set({ listing });
  }

  // Lists with the spinner; a failure goes to the error banner. Answers the
  // listing, or null when the call failed.
  async listVisible(): Promise<PortEntry[] | null> {
    const ticket = ++this.listingTicket;
    this.visibleCalls++;
    this.set({ loading: true });
    try {
      const listing = await this.deps.api.listPorts();
      this.keepListing(ticket, listing);
      return listing;
    } catch (reason) {
      this.deps.showError(reason);
      return null;
    } finally {
      this.visibleCalls--;
      this.set({ loading: this.visibleCalls > 0 });
    }
  }

  // The periodic listing: no spinner, a failure is ignored.
  async listSilent(): Promise<void> {
    const ticket = ++this.listingTicket;
    try {
      this.keepListing(ticket, await this.deps.api.listPorts());
    } catch {
      /* the next round tries again */
    }
  }

  // One round of the periodic listing, skipped while a confirmation is open,
  // a stop runs or the page is hidden.
  tick(): void {
    const s = this.state;
    if (s.confirm || s.stopping || !this.deps.visible()) return;
    void this.listSilent();
  }

  setSearch(search: string): void {
    this.set({ search });
  }

  setShowAll(showAll: boolean): void {
    this.set({ showAll });
  }

  setFreeText(freeText: string): void {
    this.set({ freeText });
  }

  closeBanner(): void {
    this.set({ banner: null });
  }

  closeResults(): void {
    this.set({ round: null });
  }

  // Frees a port by number: lists afresh and offers to stop what holds it.
  async freePort(): Promise<void> {
    this.set({ round: null });
    const port = parsePort(this.state.freeText);
    if (port === null) {
      this.set({ banner: { kind: 'invalid' } });
      return;
    }
    const listing = await this.listVisible();
    if (!listing) return;
    const holders = listing.filter((e) => e.port === port);
    if (holders.length === 0) {
      this.set({ banner: { kind: 'none', port } });
      return;
    }
    const stoppable = holders.filter((e) => e.lock === null);
    if (stoppable.length === 0) {
      this.set({ banner: { kind: 'locked', port, entry: holders[0] } });
      return;
    }
    this.set({ banner: null, confirm: { entries: stoppable, force: false, port } });
  }

  openStop(entry: PortEntry): void {
    this.set({ confirm: { entries: [entry], force: false, port: entry.port } });
  }

  // Force stop, for the processes of the last round that outlived the wait.
  openForce(): void {
    const round = this.state.round;
    if (!round) return;
    const still = new Set(round.results.filter((r) => r.outcome === 'still_running').map((r) => r.id));
    const entries = round.entries.filter((e) => still.has(e.id));
    if (entries.length === 0) return;
    this.set({ confirm: { entries, force: true, port: entries[0].port } });
  }

  cancelConfirm(): void {
    this.set({ confirm: null });
  }

  // Stops the confirmed processes one after the other; each answer brings
  // the listing taken after that stop.
  async confirmStop(): Promise<void> {
    const c = this.state.confirm;
    if (!c || this.state.stopping) return;
    this.set({ confirm: null, banner: null, round: null });
    const results: StopResult[] = [];
    for (const e of c.entries) {
      this.set({ stopping: { name: e.name } });
      const ticket = ++this.listingTicket;
      try {
        const answer = await this.deps.api.stopPort(e.id, c.force);
        results.push(answer.result);
        this.deps.track('port_stop');
        this.keepListing(ticket, answer.listing);
      } catch (reason) {
        results.push({
          id: e.id,
          outcome: 'failed',
          port: e.port,
          pid: e.pid,
          name: e.name,
          lock: null,
          error: errorText(reason),
          forced: c.force,
          portFree: false,
        });
      }
    }
    this.set({ stopping: null, round: { results, entries: c.entries } });
  }
}
