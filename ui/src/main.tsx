import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { invoke } from './bridge';

function App() {
  const [info, setInfo] = useState<string>('');
  useEffect(() => {
    invoke<unknown>('app_info')
      .then((v) => setInfo(JSON.stringify(v, null, 2)))
      .catch((e) => setInfo(String(e)));
  }, []);
  return (
    <main>
      <h1>Clarn</h1>
      <pre id="app-info">{info}</pre>
    </main>
  );
}

render(<App />, document.getElementById('root')!);
