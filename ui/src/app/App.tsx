import { ShellContext, useShell } from './context';
import { DemoBanner, ErrorBanner, ReloadNotice } from './Banner';
import { OverviewView } from '../features/overview/OverviewView';
import { CategoryView } from '../features/overview/CategoryView';
import { HealthView } from '../features/health/HealthView';
import { PortsView } from '../features/ports/PortsView';
import { CompressView } from '../features/compress/CompressView';
import { RecoveryNotice } from '../features/compress/RecoveryNotice';
import { UninstallView } from '../features/uninstall/UninstallView';
import { CleanDialogs } from '../features/clean/CleanDialogs';
import { TrashDialogs } from '../features/trash/TrashDialogs';
import { TrashView } from '../features/trash/TrashView';
import { SettingsView } from '../features/settings/SettingsView';
import { Sidebar } from './Sidebar';
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import type { Shell } from './shell';
import { viewTitle } from '../lib/view';
import { focusViewStart, keepFocus } from '../components/focus';

function CurrentView() {
  const { state } = useShell();
  const view = state.view;
  switch (view.name) {
    case 'overview':
      return <OverviewView />;
    case 'category':
      return <CategoryView key={view.key} category={view.key} />;
    case 'health':
      return <HealthView />;
    case 'uninstall':
      return <UninstallView />;
    case 'compress':
      return <CompressView />;
    case 'ports':
      return <PortsView />;
    case 'trash':
      return <TrashView />;
    case 'settings':
      return <SettingsView />;
  }
}

// When another view opens, the keyboard focus moves to its heading, so that
// the next Tab goes on inside the view rather than from the top of the page.
// A dialog keeps the focus it holds.
function useFocusOnViewChange(content: RefObject<HTMLDivElement>) {
  const { state } = useShell();
  const title = viewTitle(state.view);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (document.activeElement?.closest('[role=dialog], [role=alertdialog]')) return;
    focusViewStart(content.current);
  }, [title]);
}

export function Layout() {
  const app = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  useFocusOnViewChange(content);
  useEffect(() => keepFocus(app.current!), []);
  return (
    <div class="app" ref={app}>
      <Sidebar />
      <main class="main">
        <div class="drag-strip" data-drag-region />
        <div class="content" ref={content}>
          <DemoBanner />
          <ReloadNotice />
          <RecoveryNotice />
          <ErrorBanner />
          <CurrentView />
        </div>
        <CleanDialogs />
        <TrashDialogs />
      </main>
    </div>
  );
}

export function App(props: { shell: Shell }) {
  return (
    <ShellContext.Provider value={props.shell}>
      <Layout />
    </ShellContext.Provider>
  );
}
