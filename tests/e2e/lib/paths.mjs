// Where things are: the repository, the build under test and the output folder.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const E2E_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const REPO_DIR = path.resolve(E2E_DIR, "../..");
// QB_BUILD_DIR may be relative to the repository (as scripts/build.sh takes it).
export const BUILD_DIR = path.resolve(REPO_DIR, process.env.QB_BUILD_DIR || "build");
export const APP_BINARY = process.env.QB_APP_BINARY || path.join(BUILD_DIR, "quillbrook-desktop");
export const FAKE_PLATFORM_BINARY = path.join(BUILD_DIR, "tests/fake_platform/fake-platform");
export const WEBDRIVER_BINARY = process.env.QB_WEBDRIVER || "/usr/bin/WebKitWebDriver";
// Debian's interpreter, which has python3-gi and python3-xlib (a pyenv shim may shadow it on PATH).
export const SYSTEM_PYTHON = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
export const OUT_DIR = path.join(E2E_DIR, "out");

export const APP_IDENTIFIER = "example.quillbrook.desktop.local";
export const APP_URL = "qb-app://localhost/index.html";
export const WINDOW_TITLE = "QuillBrook";
// The tray item's id and where the indicator library exports it.
export const TRAY_ID = "quillbrook-desktop-tray-1";
export const TRAY_OBJECT_PATH = `/org/ayatana/NotificationItem/${TRAY_ID.replaceAll("-", "_")}`;
