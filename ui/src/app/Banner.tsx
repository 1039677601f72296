import { useShell } from './context';
import { ErrorAlert } from '../components/ErrorAlert';
import { CloseButton } from '../components/CloseButton';
import { IconInfo } from '../components/icons';

// The one error banner above the content: the latest failure's text, as it
// came, until Close or the next scan clears it.
export function ErrorBanner() {
  const { state } = useShell();
  if (state.error === null) return null;
  return <ErrorAlert testId="error-banner" />;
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

// Said once after the window loaded the page again because its renderer
// ended: the work the core was doing went on.
export function ReloadNotice() {
  const { shell, state, t } = useShell();
  if (!state.reloadNotice) return null;
  return (
    <div class="banner banner-info" role="status" data-testid="reload-notice">
      <IconInfo />
      <span class="banner-text">{t('reloadedNotice')}</span>
      <CloseButton onClick={() => shell.dismissReloadNotice()} />
    </div>
  );
}
