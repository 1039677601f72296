import { useShell } from '../app/context';
import { IconClose, IconWarning } from './icons';

// The latest failure's text as it came, with a Close that clears it.
export function ErrorAlert(props: { testId: string; extraClass?: string }) {
  const { shell, state, t } = useShell();
  const className = props.extraClass ? `banner banner-error ${props.extraClass}` : 'banner banner-error';
  return (
    <div class={className} role="alert" data-testid={props.testId}>
      <IconWarning />
      <span class="banner-text">{state.error}</span>
      <button type="button" class="icon-btn" aria-label={t('close')} title={t('close')} onClick={() => shell.clearError()}>
        <IconClose size={16} />
      </button>
    </div>
  );
}
