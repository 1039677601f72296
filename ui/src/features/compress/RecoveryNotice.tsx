import { useState } from 'preact/hooks';
import { useShell } from '../../app/context';
import { CloseButton } from '../../components/CloseButton';
import { ConfirmDialog } from '../../components/Dialog';
import { IconWarning } from '../../components/icons';
import { homePath } from '../../lib/format';
import type { WorkNote } from '../../lib/types';
import { forgetBody, forgettable, noteKey, recoveryLines } from './recovery';
import './compress.css';

// Above every view: what the recovery of compressions cut short could not
// put right (a photo still hidden, a folder not found, a journal in the
// way) and the new files it kept under a name of their own, each with what
// to do. Shown from start-up, whatever view opens first, until closed; a
// later listing's new notes bring it back. A note of an original the core
// can no longer look at (its folder is nowhere to be found, or only a
// broken journal named it) can be forgotten, once confirmed: the core then
// stops naming it.
export function RecoveryNotice() {
  const { shell, state, t } = useShell();
  const [asking, setAsking] = useState<WorkNote | null>(null);
  const [forgetting, setForgetting] = useState<string | null>(null);
  const home = state.info?.home ?? null;
  const realHome = state.info?.realHome ?? null;
  const lines = recoveryLines(t, state.recovery, home, realHome);
  if (lines.length === 0 && !asking) return null;
  // A compression running holds the listing a forget goes through.
  const compressing = Boolean(state.works.compress);
  const forget = async (note: WorkNote) => {
    setAsking(null);
    setForgetting(noteKey(note));
    try {
      await shell.forgetNote(note);
    } finally {
      setForgetting(null);
    }
  };
  return (
    <>
      {lines.length > 0 && (
        <div class="banner banner-warning recovery-notice" role="status" data-testid="recovery-notice">
          <IconWarning />
          <div class="banner-text">
            <p class="recovery-title">{t('recoveryTitle')}</p>
            <ul class="recovery-lines">
              {lines.map((line) => (
                <li key={line.key}>
                  <span class="recovery-line-text">{line.text}</span>
                  {forgettable(line.note) && (
                    <button
                      type="button"
                      class="btn btn-small recovery-forget"
                      data-testid="recovery-forget"
                      disabled={compressing || forgetting !== null}
                      onClick={() => setAsking(line.note)}
                    >
                      {t('recoveryForget')}
                    </button>
                  )}
                </li>
              ))}
            </ul>
          </div>
          <CloseButton testId="recovery-close" onClick={() => shell.dismissRecovery()} />
        </div>
      )}
      {asking && (
        <ConfirmDialog
          title={t('recoveryForgetTitle')}
          cancelLabel={t('cancel')}
          confirmLabel={t('recoveryForget')}
          onCancel={() => setAsking(null)}
          onConfirm={() => void forget(asking)}
        >
          <p class="dialog-subtitle" data-testid="recovery-forget-body">
            {t(forgetBody(asking), {
              name: asking.name,
              file: asking.file,
              folder: homePath(asking.folder, home, realHome),
            })}
          </p>
        </ConfirmDialog>
      )}
    </>
  );
}
