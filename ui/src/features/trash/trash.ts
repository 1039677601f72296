// The work of the Trash view, and the flows other views start with it:
// listing, the confirmation, emptying, deleting and putting back, and what
// their answers change in the shell's state.
import type { Host } from '../../lib/host';
import { resultHold } from '../../lib/showing';
import type { View } from '../../lib/view';
import type { AppInfo, ScanReport, TrashEntry, TrashListing, TrashOutcome } from '../../lib/types';
import type { TextKey } from '../../lib/i18n';
import type { ConfirmMode, TrashMode } from './trashTexts';

export interface TrashConfirm {
  mode: ConfirmMode;
  items: TrashEntry[];
  note: TextKey | null;
}

// The part of the shell's state that the Trash's work reads and changes.
export interface TrashSlice {
  info: AppInfo | null;
  scan: ScanReport | null;
  trashListing: TrashListing | null;
  trashLoading: boolean;
  trashConfirm: TrashConfirm | null;
  trashOp: TrashMode | null;
  trashResult: TrashResult | null;
}

// What an operation answered; for a Put back, also the chosen items it did
// not ask for because the Trash does not say where they came from. `call` is
// the page's id of the call answered: the dialog tells the core once it has
// shown it.
export interface TrashResult {
  mode: TrashMode;
  outcome: TrashOutcome;
  call: string | null;
  unknownOrigin?: TrashEntry[];
}

export type TrashHost = Host<TrashSlice> & { setView(view: View): void };

// Lists the Trash; the answer, or null when the call was rejected.
export async function listTrash(shell: TrashHost): Promise<TrashListing | null> {
  shell.update({ trashLoading: true });
  try {
    const listing = await shell.api.trashList();
    shell.update({ trashListing: listing });
    return listing;
  } catch (reason) {
    shell.showError(reason);
    return null;
  } finally {
    shell.update({ trashLoading: false });
  }
}

export function openConfirm(shell: TrashHost, mode: ConfirmMode, items: TrashEntry[], note: TextKey | null = null): void {
  shell.update({ trashConfirm: { mode, items, note } });
}

export function closeConfirm(shell: TrashHost): void {
  shell.update({ trashConfirm: null });
}

// The outcome of a Trash operation replaces the listing, the scan when the
// core sent one, and the disk figures of the kept app_info.
export function applyOutcome(shell: TrashHost, outcome: TrashOutcome): void {
  const { info } = shell.get();
  const patch: Partial<TrashSlice> = { trashListing: outcome.listing };
  if (outcome.scan) patch.scan = outcome.scan;
  if (info) patch.info = { ...info, disk: outcome.disk };
  shell.update(patch);
}

async function runTrashOp(
  shell: TrashHost,
  mode: TrashMode,
  call: () => Promise<TrashOutcome>,
  unknownOrigin: TrashEntry[] = [],
): Promise<void> {
  shell.update({ trashOp: mode, trashResult: null });
  const answer = call();
  const id = shell.api.callOf(answer);
  try {
    const outcome = await answer;
    const hold = resultHold();
    if (hold) await hold;
    applyOutcome(shell, outcome);
    shell.track(mode === 'empty' ? 'trash_empty' : mode === 'delete' ? 'trash_delete' : 'trash_restore');
    shell.update({
      trashResult: unknownOrigin.length > 0 ? { mode, outcome, call: id, unknownOrigin } : { mode, outcome, call: id },
    });
  } catch (reason) {
    shell.showError(reason);
    shell.api.shown(id);
  } finally {
    shell.update({ trashOp: null });
  }
}

// The operation a Trash command is.
export function trashModeOf(command: string): TrashMode {
  if (command === 'trash_empty') return 'empty';
  if (command === 'trash_restore') return 'restore';
  return 'delete';
}

// An operation the page before this one started: its overlay until it
// answers, then its result.
export async function followTrashOp(shell: TrashHost, mode: TrashMode, followed: Promise<TrashOutcome>): Promise<void> {
  shell.update({ trashConfirm: null });
  await runTrashOp(shell, mode, () => followed);
}

export async function confirmTrash(shell: TrashHost): Promise<void> {
  const confirm = shell.get().trashConfirm;
  if (!confirm) return;
  shell.update({ trashConfirm: null });
  if (confirm.mode === 'empty') await runTrashOp(shell, 'empty', () => shell.api.trashEmpty());
  else await runTrashOp(shell, 'delete', () => shell.api.trashDelete(confirm.items.map((i) => i.id)));
}

// The Trash says where the item came from: it can be put back there.
export function canPutBack(item: TrashEntry): boolean {
  return !!item.originalPath;
}

// Putting back needs no confirmation: nothing is lost by it. Only the
// chosen items whose origin is known are asked to go back; the result names
// the others, so that none is left behind without a word.
export async function restoreTrash(shell: TrashHost, items: readonly TrashEntry[]): Promise<void> {
  const ids = items.filter(canPutBack).map((i) => i.id);
  if (ids.length === 0) return;
  const unknownOrigin = items.filter((i) => !canPutBack(i));
  await runTrashOp(shell, 'restore', () => shell.api.trashRestore(ids), unknownOrigin);
}

export function closeTrashResult(shell: TrashHost): void {
  shell.update({ trashResult: null });
}

// Emptying, as other views offer it: when there is nothing to empty, or the
// Trash can't be read, the Trash view shows why instead.
export async function emptyTrashFlow(shell: TrashHost): Promise<void> {
  const listing = await listTrash(shell);
  if (!listing) return;
  if (listing.count === 0 || listing.access === 'denied') {
    shell.setView({ name: 'trash' });
    return;
  }
  openConfirm(shell, 'empty', listing.items, 'trashConfirmEmptyNote');
}

// Deleting chosen Trash items for good, as other views offer it.
export async function deleteChosenFlow(shell: TrashHost, ids: readonly string[], containersNote: boolean): Promise<void> {
  const listing = await listTrash(shell);
  if (!listing) return;
  const wanted = new Set(ids);
  const items = listing.items.filter((i) => wanted.has(i.id));
  if (items.length > 0 && listing.canDeleteItems) {
    openConfirm(shell, 'delete', items, containersNote ? 'trashContainersNote' : null);
    return;
  }
  shell.setView({ name: 'trash' });
}
