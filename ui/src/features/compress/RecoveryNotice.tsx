import { useShell } from '../../app/context';
import { CloseButton } from '../../components/CloseButton';
import { IconWarning } from '../../components/icons';
import { recoveryLines } from './recovery';
import './compress.css';

// Above every view: what the recovery of compressions cut short could not
// put right (a photo still hidden, a folder not found, a journal in the
// way) and the new files it kept under a name of their own, each with what
// to do. Shown from start-up, whatever view opens first, until closed; a
// later listing's new notes bring it back.
export function RecoveryNotice() {
  const { shell, state, t } = useShell();
  const lines = recoveryLines(t, state.recovery, state.info?.home ?? null);
  if (lines.length === 0) return null;
  return (
    <div class="banner banner-warning recovery-notice" role="status" data-testid="recovery-notice">
      <IconWarning />
      <div class="banner-text">
        <p class="recovery-title">{t('recoveryTitle')}</p>
        <ul class="recovery-lines">
          {lines.map((line) => (
            <li key={line.key}>{line.text}</li>
          ))}
        </ul>
      </div>
      <CloseButton testId="recovery-close" onClick={() => shell.dismissRecovery()} />
    </div>
  );
}
