// First, so that the credential read is under way while the rest evaluates.
import "./startup";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import App, { acceptStoredCredentials } from "./App";
import { credentialsReadWithin } from "./startupCredentials";

// The credential read begun first usually answers while the rest of the script
// is still being evaluated. Waiting a moment for it makes the setup or the
// main screen the first one drawn, without the loading screen in between
// (which, once painted, holds the next screen back by a frame or more); a
// slower read shows the loading screen after this long.
const LOADING_SCREEN_PATIENCE_MS = 150;

const root = document.getElementById("root");
if (!root) throw new Error("The page has no #root element");

void credentialsReadWithin(LOADING_SCREEN_PATIENCE_MS).then((answers) => {
  createRoot(root).render(
    <StrictMode>
      <App credentials={answers ? acceptStoredCredentials(answers) : undefined} />
    </StrictMode>,
  );
});
