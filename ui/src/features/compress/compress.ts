// The compress view's own state and work, alive while the view is shown:
// the level, the listing with its latest-request rule, the selection, the
// confirmation, the run with its progress overlay, and the results. Also the
// small rules the view draws with.
import { errorText, type Api } from '../../lib/api';
import type { EventParams } from '../../lib/analytics';
import { formatClock, formatSize, homePath } from '../../lib/format';
import type { TextKey, Translate } from '../../lib/i18n';
import { LatestRequest } from '../../lib/requests';
import { resultHold } from '../../lib/showing';
import type {
  CompressListing,
  CompressProgress,
  CompressResult,
  ForgottenNote,
  Level,
  MediaCandidate,
  WorkNote,
} from '../../lib/types';

export const LEVELS: readonly Level[] = ['high', 'balanced', 'small'];

// Candidates that would lose at least half their size start selected.
export const PRESELECT_RATIO = 0.5;

export interface CompressState {
  level: Level;
  listing: CompressListing | null;
  loading: boolean;
  selected: ReadonlySet<string>;
  confirming: boolean;
  running: boolean;
  // The overlay's state: the last progress payload of the running run.
  progress: CompressProgress | null;
  stopping: boolean;
  results: CompressResult[] | null;
  // The page's id of the run the results answer: the dialog tells the core
  // once it has shown them.
  resultsCall: string | null;
}

export interface CompressDeps {
  api: Pick<Api, 'compressList' | 'compressRun' | 'compressCancel' | 'callOf' | 'shown'>;
  showError: (reason: unknown) => void;
  track: (name: string, params?: EventParams) => void;
  // Hands on what the recovery that ran with a listing has to tell.
  noteRecovery?: (notes: readonly WorkNote[]) => void;
}

export class CompressStore {
  private state: CompressState = {
    level: 'balanced',
    listing: null,
    loading: false,
    selected: new Set(),
    confirming: false,
    running: false,
    progress: null,
    stopping: false,
    results: null,
    resultsCall: null,
  };
  private readonly subs = new Set<() => void>();
  // A slower answer to an older listing must not replace a newer one.
  private readonly requests = new LatestRequest();
  // Whether each file the view has shown is ticked, as the user left it:
  // a listing after a run, or at another level, keeps those choices, and
  // only files not shown before start preselected.
  private readonly choices = new Map<string, boolean>();

  constructor(private readonly deps: CompressDeps) {}

  get(): CompressState {
    return this.state;
  }

  subscribe(fn: () => void): () => void {
    this.subs.add(fn);
    return () => this.subs.delete(fn);
  }

  private set(patch: Partial<CompressState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.subs]) fn();
  }

  // With `forget`, the core first forgets that note (the user confirmed).
  async list(forget?: ForgottenNote): Promise<void> {
    const level = this.state.level;
    const ticket = this.requests.begin();
    this.set({ loading: true });
    try {
      const listing = await this.deps.api.compressList(level, forget);
      if (!this.requests.isLatest(ticket)) return;
      this.deps.noteRecovery?.(listing.recovery ?? []);
      const selected = keptChoices(listing.candidates, this.choices);
      this.remember(listing.candidates, selected);
      this.set({ listing, selected });
      this.deps.track('compress_list', { compress_level: level });
    } catch (reason) {
      this.deps.showError(reason);
    } finally {
      if (this.requests.isLatest(ticket)) this.set({ loading: false });
    }
  }

  // The level, the selection and the Refresh stay as they are while a run
  // goes on.
  setLevel(level: Level): void {
    if (this.state.running || level === this.state.level) return;
    this.set({ level });
    void this.list();
  }

  refresh(): void {
    if (this.state.running || this.state.loading) return;
    void this.list();
  }

  // A file shown only with its reason was not the user's to choose: the
  // choice made before it stays for when a run may take it again.
  private remember(candidates: readonly MediaCandidate[], selected: ReadonlySet<string>): void {
    for (const c of candidates) if (runnable(c)) this.choices.set(c.path, selected.has(c.path));
  }

  // A selection the user made, remembered as the choice for every listed
  // file.
  private select(selected: ReadonlySet<string>): void {
    this.remember(this.state.listing?.candidates ?? [], selected);
    this.set({ selected });
  }

  toggle(path: string): void {
    if (this.state.running) return;
    if (!(this.state.listing?.candidates ?? []).some((c) => c.path === path && runnable(c))) return;
    const next = new Set(this.state.selected);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    this.select(next);
  }

  // Selects every candidate a run may take, or none when all are selected
  // already.
  toggleAll(): void {
    if (this.state.running) return;
    const candidates = (this.state.listing?.candidates ?? []).filter(runnable);
    const all = candidates.length > 0 && candidates.every((c) => this.state.selected.has(c.path));
    this.select(new Set(all ? [] : candidates.map((c) => c.path)));
  }

  openConfirm(): void {
    if (this.state.running || this.state.loading) return;
    if (chosen(this.state).length === 0) return;
    this.set({ confirming: true });
  }

  closeConfirm(): void {
    this.set({ confirming: false });
  }

  closeResults(): void {
    this.set({ results: null });
  }

  // Compresses the selected candidates in the listing's order, then lists
  // again at the same level whatever the run answered.
  async run(): Promise<void> {
    const s = this.state;
    const paths = chosen(s).map((c) => c.path);
    if (s.running || paths.length === 0) return;
    const level = s.level;
    this.set({
      confirming: false,
      running: true,
      stopping: false,
      results: null,
      progress: { index: 0, total: paths.length, path: paths[0], fraction: 0 },
    });
    this.deps.track('compress_start', { compress_level: level });
    await this.finishRun(this.deps.api.compressRun(paths, level));
  }

  // A run the page before this one started: its overlay from where it is,
  // then its results, as if this view had started it.
  async follow(followed: Promise<CompressResult[]>, progress: CompressProgress | null): Promise<void> {
    if (this.state.running) return;
    this.set({
      confirming: false,
      running: true,
      stopping: false,
      results: null,
      progress: progress ?? { index: 0, total: 0, path: '', fraction: 0 },
    });
    await this.finishRun(followed);
  }

  // The run's answer, then a listing again at the same level whatever it
  // answered.
  private async finishRun(ran: Promise<CompressResult[]>): Promise<void> {
    const call = this.deps.api.callOf(ran);
    try {
      const results = await ran;
      const hold = resultHold();
      if (hold) await hold;
      this.set({ results, resultsCall: call });
      this.deps.track('compress_done');
    } catch (reason) {
      this.deps.showError(reason);
      this.deps.api.shown(call);
    } finally {
      this.set({ running: false, progress: null, stopping: false });
    }
    await this.list();
  }

  // A progress payload replaces the overlay's state, unless it belongs to no
  // run or lies behind what is shown already: the bar never goes back.
  applyProgress(p: CompressProgress): void {
    const s = this.state;
    if (!s.running || !s.progress) return;
    if (position(p) < position(s.progress)) return;
    this.set({ progress: p });
  }

  // Stop asks the core once; the button then waits for the run to answer.
  // A failure is not the user's to see: it is reported like any other
  // unhandled failure of the page.
  stop(): void {
    if (!this.state.running || this.state.stopping) return;
    this.set({ stopping: true });
    this.deps.api.compressCancel().catch((reason) =>
      this.deps.track('app_error', { description: `ui promise ${errorText(reason).slice(0, 80)}`, fatal: 0 }),
    );
  }
}

export function preselected(candidates: readonly MediaCandidate[]): Set<string> {
  return keptChoices(candidates, new Map());
}

// A file the listing shows only with the reason every run would leave it
// alone is never selected.
export function runnable(c: MediaCandidate): boolean {
  return c.reason === null;
}

// The selection of a new listing: a file shown before keeps the user's
// choice; a new one is ticked when it would lose at least half its size.
export function keptChoices(
  candidates: readonly MediaCandidate[],
  choices: ReadonlyMap<string, boolean>,
): Set<string> {
  return new Set(
    candidates
      .filter((c) => runnable(c) && (choices.get(c.path) ?? c.ratio >= PRESELECT_RATIO))
      .map((c) => c.path),
  );
}

// The selected candidates, in the listing's order.
export function chosen(s: Pick<CompressState, 'listing' | 'selected'>): MediaCandidate[] {
  return (s.listing?.candidates ?? []).filter((c) => runnable(c) && s.selected.has(c.path));
}

export interface SelectionTotals {
  n: number;
  size: number;
  saving: number;
}

export function selectionTotals(candidates: readonly MediaCandidate[]): SelectionTotals {
  let size = 0;
  let saving = 0;
  for (const c of candidates) {
    size += c.size;
    saving += c.saving;
  }
  return { n: candidates.length, size, saving };
}

// How far a run has come, in files.
export function position(p: CompressProgress): number {
  return p.index + clampFraction(p.fraction);
}

function clampFraction(f: number): number {
  return Number.isFinite(f) ? Math.min(1, Math.max(0, f)) : 0;
}

// The overlay's texts and bar.
export function progressView(t: Translate, p: CompressProgress, home: string | null) {
  const total = Math.max(p.total, 1);
  return {
    title: t('compressWorking', { i: Math.min(p.index + 1, p.total), n: p.total }),
    fraction: Math.min(1, position(p) / total),
    line: `${homePath(p.path, home)} · ${Math.round(clampFraction(p.fraction) * 100)}%`,
  };
}

// The Trash's name in the compress texts, by the core's system.
export function trashNameKey(os: string): TextKey {
  if (os === 'windows') return 'trashNameWin';
  if (os === 'linux') return 'trashNameLinux';
  return 'trashNameMac';
}

// What the view says of the mounts its listing left out because they do
// not answer (a network share whose server went away), each named in the
// "~" form from the home as written or where it really lies; null when
// none was.
export function leftOutText(
  t: Translate,
  listing: CompressListing | null,
  home: string | null,
  realHome: string | null,
): string | null {
  const points = listing?.leftOut ?? [];
  if (points.length === 0) return null;
  const paths = points.map((p) => homePath(p, home, realHome)).join(', ');
  return t(points.length === 1 ? 'compressLeftOut' : 'compressLeftOutMany', { paths });
}

export function rootsText(listing: CompressListing | null): string {
  const roots = listing?.roots ?? [];
  return roots.length > 0 ? roots.join(', ') : '~';
}

// "−62%": the chip of a row. A saving short of the whole file never reads
// as "−100%": 99.5% shows as 99%.
export function ratioChip(ratio: number): string {
  const r = Number.isFinite(ratio) ? Math.max(0, ratio) : 0;
  const pct = Math.round(r * 100);
  return `−${r < 1 ? Math.min(pct, 99) : pct}%`;
}

// "3840×2160 · 1:02:05" under a row's name; photos have no length.
export function dimensions(c: MediaCandidate): string {
  const size = `${c.width}×${c.height}`;
  return c.kind === 'video' ? `${size} · ${formatClock(c.duration)}` : size;
}

export function estimateText(t: Translate, c: MediaCandidate): string {
  return t('compressEstimate', { before: formatSize(c.size), after: formatSize(c.estimate) });
}

export interface ResultGroups {
  done: CompressResult[];
  saved: number;
  noGain: number;
  failed: CompressResult[];
  skipped: CompressResult[];
  notStarted: number;
}

export function groupResults(results: readonly CompressResult[]): ResultGroups {
  const g: ResultGroups = { done: [], saved: 0, noGain: 0, failed: [], skipped: [], notStarted: 0 };
  for (const r of results) {
    switch (r.status) {
      case 'done':
        g.done.push(r);
        g.saved += Math.max(0, r.before - r.after);
        break;
      case 'noGain':
        g.noGain++;
        break;
      case 'failed':
        g.failed.push(r);
        break;
      case 'skipped':
        g.skipped.push(r);
        break;
      case 'notStarted':
        g.notStarted++;
        break;
    }
  }
  return g;
}

// The result's icon: a check when any file was done and none failed,
// the warning tone when nothing was done or something failed.
export function resultWarns(g: ResultGroups): boolean {
  return g.done.length === 0 || g.failed.length > 0;
}

// The files the confirmation names, each with its folder; the rest are
// counted.
export const CONFIRM_SHOWN = 8;

export function confirmFiles(files: readonly MediaCandidate[]): { shown: MediaCandidate[]; rest: MediaCandidate[] } {
  return { shown: files.slice(0, CONFIRM_SHOWN), rest: files.slice(CONFIRM_SHOWN) };
}

// The lines of the result dialog, in their order; `trash` is the Trash's
// name for this system.
export function resultTexts(t: Translate, g: ResultGroups, trash: string) {
  const any = g.done.length > 0;
  return {
    title: any ? t('compressResultSaved', { size: formatSize(g.saved) }) : t('compressResultNone'),
    done: any ? t('compressResultDone', { n: g.done.length, trash }) : null,
    noGain: g.noGain > 0 ? t('compressResultNoGain', { n: g.noGain }) : null,
    failed: g.failed.length > 0 ? t('compressResultFailed', { n: g.failed.length }) : null,
    skipped: g.skipped.length > 0 ? t('compressResultSkipped', { n: g.skipped.length }) : null,
    notStarted: g.notStarted > 0 ? t('compressResultStopped', { n: g.notStarted }) : null,
    space: any ? t('compressResultSpace', { trash }) : null,
  };
}
