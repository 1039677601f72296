import { useShell } from './context';
import { IconClose, IconInfo, IconWarning } from '../components/icons';

// The one error banner above the content: the latest failure's text, as it
// came, until Close or the next scan clears it.
export function ErrorBanner() {
  const { shell, state, t } = useShell();
  if (state.error === null) return null;
  return (
    <div class="banner banner-error" role="alert" data-testid="error-banner">
      <IconWarning />
      <span class="banner-text">{state.error}</span>
      <button type="button" class="icon-btn" aria-label={t('close')} title={t('close')} onClick={() => shell.clearError()}>
        <IconClose size={16} />
      </button>
    </div>
  );
}

export function DemoBanner() {
  const { shell, t } = useShell();
  if (!shell.api.demo) return null;
  return (
    <div class="banner banner-info" data-testid="demo-banner">
      <IconInfo />
      <span class="banner-text">{t('demoBanner')}</span>
    </div>
  );
}
