import { ShellContext, useShell } from './context';
import { DemoBanner, ErrorBanner } from './components/Banner';
import { OverviewView } from './components/OverviewView';
import { CategoryHead, PlaceholderView } from './components/Placeholder';
import { SettingsView } from './components/SettingsView';
import { Sidebar } from './components/Sidebar';
import type { Shell } from './shell';

function CurrentView() {
  const { state } = useShell();
  const view = state.view;
  switch (view.name) {
    case 'overview':
      return <OverviewView />;
    case 'category':
      return <CategoryHead category={view.key} />;
    case 'health':
      return <PlaceholderView title="healthTitle" intro="healthIntro" />;
    case 'uninstall':
      return <PlaceholderView title="uninstallTitle" intro="uninstallIntro" />;
    case 'compress':
      return <PlaceholderView title="compressTitle" />;
    case 'ports':
      return <PlaceholderView title="portsTitle" intro="portsIntro" />;
    case 'trash':
      return <PlaceholderView title="trashTitle" intro="trashIntro" />;
    case 'settings':
      return <SettingsView />;
  }
}

export function Layout() {
  return (
    <div class="app">
      <Sidebar />
      <main class="main">
        <div class="drag-strip" data-drag-region />
        <div class="content">
          <DemoBanner />
          <ErrorBanner />
          <CurrentView />
        </div>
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
