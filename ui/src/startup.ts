// Evaluated first of all the page's modules (see main.tsx).
import { beginCredentialRead } from "./startupCredentials";

beginCredentialRead();
