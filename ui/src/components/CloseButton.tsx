import { useShell } from '../app/context';
import { IconClose } from './icons';

// The Close of a banner or notice: an icon button named "Close" for
// assistive technology and as its tooltip.
export function CloseButton(props: { onClick: () => void; testId?: string }) {
  const { t } = useShell();
  return (
    <button
      type="button"
      class="icon-btn"
      aria-label={t('close')}
      title={t('close')}
      data-testid={props.testId}
      onClick={props.onClick}
    >
      <IconClose size={16} />
    </button>
  );
}
