import { useShell } from '../app/context';
import { CloseButton } from './CloseButton';
import { IconWarning } from './icons';

// The latest failure's text as it came, with a Close that clears it.
export function ErrorAlert(props: { testId: string; extraClass?: string }) {
  const { shell, state } = useShell();
  const className = props.extraClass ? `banner banner-error ${props.extraClass}` : 'banner banner-error';
  return (
    <div class={className} role="alert" data-testid={props.testId}>
      <IconWarning />
      <span class="banner-text">{state.error}</span>
      <CloseButton onClick={() => shell.clearError()} />
    </div>
  );
}
