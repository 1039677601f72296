// What the recovery of compressions cut short tells the user: one line per
// note the core gives, worded here from its kind and its names in the
// page's language (the core's own words are only the English detail of
// what went wrong).
import { homePath } from '../../lib/format';
import type { TextKey, Translate } from '../../lib/i18n';
import type { ForgottenNote, WorkNote, WorkNoteKind } from '../../lib/types';

const NOTE_TEXTS: Record<WorkNoteKind, TextKey> = {
  hiddenOriginal: 'recoveryHiddenOriginal',
  folderMissing: 'recoveryFolderMissing',
  folderMissingPair: 'recoveryFolderMissingPair',
  folderNotAnswering: 'recoveryFolderNotAnswering',
  leftover: 'recoveryLeftover',
  keptAs: 'recoveryKeptAs',
  journalUnusable: 'recoveryJournalUnusable',
  journalBusy: 'recoveryJournalBusy',
  journalNamed: 'recoveryJournalNamed',
};

// What the core does next about a folder it cannot find, and what the user
// can do: at every start, and when the user chooses Forget, it looks in the
// folder that held it and through the home folder, never elsewhere, and
// puts right what it finds; a copy put back where it was, in which the
// user did what the note says, ends the note at the next start; Forget
// ends it otherwise.
function searchText(n: WorkNote, home: string | null, realHome: string | null): TextKey | null {
  if (n.kind !== 'folderMissing' && n.kind !== 'folderMissingPair') return null;
  return insideHome(n.folder, home, realHome) ? 'recoveryMissingInHome' : 'recoveryMissingOutsideHome';
}

// Whether a folder lies in the home folder (taken as so when the home is
// not known). The core names a folder by where it really lies, so a home
// reached through a link is the home from there too.
function insideHome(folder: string, home: string | null, realHome: string | null): boolean {
  return !home || homePath(folder, home, realHome).startsWith('~');
}

// The notes of an original the core cannot look at again (its folder is
// nowhere to be found, or only a broken journal named it): the user may
// ask the core to forget one once they have seen to it.
const FORGETTABLE: ReadonlySet<WorkNoteKind> = new Set(['folderMissing', 'folderMissingPair', 'journalNamed']);

export function forgettable(n: WorkNote): boolean {
  return FORGETTABLE.has(n.kind);
}

// What the confirmation of forgetting the note says: for a folder not
// found, that the core first looks for it once more and puts it right if
// it is found; for what a broken journal named, only that it is no longer
// named.
export function forgetBody(n: WorkNote): TextKey {
  return n.kind === 'journalNamed' ? 'recoveryForgetNamedBody' : 'recoveryForgetBody';
}

// What the core is told to forget.
export function forgottenNote(n: WorkNote): ForgottenNote {
  return { kind: n.kind, folder: n.folder, file: n.file, name: n.name };
}

// A note's identity: the same file in the same state, whichever answer
// brings it again.
export function noteKey(n: WorkNote): string {
  return JSON.stringify([n.kind, n.folder, n.file, n.name]);
}

export interface RecoveryLine {
  key: string;
  text: string;
  note: WorkNote;
}

// The lines of the notes, in the core's order. A kind this page does not
// know (from a newer core) is left out rather than worded wrongly. Paths
// show in the "~" form from the home as written or where it really lies
// (`realHome`).
export function recoveryLines(
  t: Translate,
  notes: readonly WorkNote[],
  home: string | null,
  realHome: string | null = null,
): RecoveryLine[] {
  return notes
    .filter((n) => Object.prototype.hasOwnProperty.call(NOTE_TEXTS, n.kind))
    .map((n) => {
      const values = {
        name: n.name,
        file: n.file,
        folder: homePath(n.folder, home, realHome),
        // The detail of a folder on a mount that does not answer is where
        // that mount is, a path shown like the folder.
        detail: n.kind === 'folderNotAnswering' ? homePath(n.detail, home, realHome) : (n.detail ?? ''),
      };
      const search = searchText(n, home, realHome);
      const text = t(NOTE_TEXTS[n.kind], values);
      return { key: noteKey(n), note: n, text: search ? `${text} ${t(search)}` : text };
    });
}

// The notes of an answer that the user has not closed.
export function openNotes(notes: readonly WorkNote[] | undefined, closed: ReadonlySet<string>): WorkNote[] {
  return (notes ?? []).filter((n) => !closed.has(noteKey(n)));
}

export function sameNotes(a: readonly WorkNote[], b: readonly WorkNote[]): boolean {
  return a.length === b.length && a.every((n, i) => noteKey(n) === noteKey(b[i]) && n.detail === b[i].detail);
}
