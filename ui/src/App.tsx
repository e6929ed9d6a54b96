import { LoadingScreen } from "./components/LoadingScreen";

/** The interface's root. It shows the loading screen until the screens that
 *  depend on the stored credentials exist. */
export default function App() {
  return <LoadingScreen />;
}
