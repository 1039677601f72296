import { useShell } from '../app/context';

// Buttons that hand over to the system: a settings page, or the system's
// own monitor. A platform without one answers why, in the error banner.

export function PaneButton(props: { pane: string; label: string; small?: boolean }) {
  const { shell } = useShell();
  return (
    <button
      type="button"
      class={`btn${props.small ? ' btn-small' : ''}`}
      onClick={() => shell.api.openSettingsPane(props.pane).catch((reason) => shell.showError(reason))}
    >
      {props.label}
    </button>
  );
}

export function MonitorButton(props: { small?: boolean }) {
  const { shell, t } = useShell();
  return (
    <button
      type="button"
      class={`btn${props.small ? ' btn-small' : ''}`}
      onClick={() => shell.api.openActivityMonitor().catch((reason) => shell.showError(reason))}
    >
      {t('openMonitor')}
    </button>
  );
}
