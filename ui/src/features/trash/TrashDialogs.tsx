import { useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import {
  confirmTexts,
  entrySize,
  trashFailureHint,
  trashFailuresHeading,
  trashResultLine,
  trashResultTitle,
} from './trashTexts';
import { closeConfirm, closeTrashResult, confirmTrash, type TrashResult } from './trash';
import { parentFolder } from '../../lib/format';
import type { Translate } from '../../lib/i18n';
import type { TrashEntry } from '../../lib/types';
import { ConfirmDialog, ProgressOverlay, ResultDialog } from '../../components/Dialog';
import { KindIcon } from '../../components/icons';
import { OpenFdaButton } from './TrashView';

// The Trash's confirmation, overlay and result, open over any view: other
// views start the same flows.
export function TrashDialogs() {
  const { state, t } = useShell();
  if (state.trashConfirm) return <TrashConfirmDialog />;
  if (state.trashOp) {
    return <ProgressOverlay title={t(state.trashOp === 'restore' ? 'trashRestoring' : 'trashWorking')} fraction={null} />;
  }
  if (state.trashResult) return <TrashResultDialog result={state.trashResult} />;
  return null;
}

// One item to delete: its name, and beside it the folder it came from, so
// that inner folders with common names ("Data", "v6") can be told apart.
function ItemLine(props: { item: TrashEntry; home: string | null; t: Translate }) {
  const folder = parentFolder(props.item.originalPath, props.home);
  return (
    <li>
      <KindIcon kind={props.item.kind} size={16} />
      <span class="confirm-name">
        {props.item.name}
        {folder && <span class="confirm-folder path">{folder}</span>}
      </span>
      <span class="muted">{entrySize(props.t, props.item)}</span>
    </li>
  );
}

// The items beyond the first ones, put into the page only once the user
// opens them: emptying a Trash of many thousand items opens at once.
function MoreItems(props: { summary: string; items: TrashEntry[]; home: string | null; t: Translate }) {
  const [open, setOpen] = useState(false);
  return (
    <details class="confirm-more" onToggle={(ev) => setOpen((ev.currentTarget as HTMLDetailsElement).open)}>
      <summary>{props.summary}</summary>
      {open && (
        <ul class="confirm-items">
          {props.items.map((i) => (
            <ItemLine key={i.id} item={i} home={props.home} t={props.t} />
          ))}
        </ul>
      )}
    </details>
  );
}

function TrashConfirmDialog() {
  const { shell, state, t } = useShell();
  const c = state.trashConfirm!;
  const texts = confirmTexts(t, c.mode, c.items);
  const home = state.info?.home ?? state.scan?.home ?? null;
  return (
    <ConfirmDialog
      title={texts.title}
      cancelLabel={t('cancel')}
      confirmLabel={texts.button}
      danger
      onCancel={() => closeConfirm(shell)}
      onConfirm={() => void confirmTrash(shell)}
    >
      <p class="dialog-subtitle" data-testid="trash-confirm-sub">
        {texts.count} · {texts.frees}
      </p>
      <ul class="confirm-items">
        {texts.shown.map((i) => (
          <ItemLine key={i.id} item={i} home={home} t={t} />
        ))}
      </ul>
      {texts.more && <MoreItems summary={texts.more} items={c.items.slice(texts.shown.length)} home={home} t={t} />}
      {c.note && <p class="note">{t(c.note)}</p>}
      <p class="alert-line" role="alert">
        {t('trashCantUndo')}
      </p>
    </ConfirmDialog>
  );
}

function TrashResultDialog(props: { result: TrashResult }) {
  const { shell, t } = useShell();
  const { mode, outcome } = props.result;
  const { report, listing } = outcome;
  const unknownOrigin = props.result.unknownOrigin ?? [];
  const failed = report.failures.length > 0 || unknownOrigin.length > 0;
  const needsFda = report.failures.some((f) => f.kind === 'needsFullDiskAccess');
  return (
    <ResultDialog
      title={trashResultTitle(t, mode, report)}
      warning={failed}
      closeLabel={t('close')}
      onClose={() => closeTrashResult(shell)}
      extraActions={needsFda && <OpenFdaButton />}
      shownCall={props.result.call}
    >
      <p class="dialog-subtitle" data-testid="trash-result-line">{trashResultLine(t, listing)}</p>
      {failed && (
        <section class="failures">
          <h3>{trashFailuresHeading(t, mode)}</h3>
          <ul>
            {report.failures.map((f, i) => {
              const hint = trashFailureHint(t, f.kind, shell.os);
              return (
                <li key={i}>
                  <span class="failure-title">{f.name}</span>
                  <p class="small">{hint ?? f.error}</p>
                  {hint && f.error && (
                    <details>
                      <summary>{t('failDetails')}</summary>
                      <p class="muted small">{f.error}</p>
                    </details>
                  )}
                </li>
              );
            })}
            {unknownOrigin.map((item) => (
              <li key={item.id} data-testid="trash-not-put-back">
                <span class="failure-title">{item.name}</span>
                <p class="small">{t('trashRestoreNoOrigin')}</p>
              </li>
            ))}
          </ul>
        </section>
      )}
    </ResultDialog>
  );
}
