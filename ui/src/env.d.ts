/** The MCP server's origin, fixed when the interface is built. */
declare const __QB_MCP_BASE__: string;
/** The vendor web application's origin, fixed when the interface is built. */
declare const __QB_PLATFORM_APP_BASE__: string;
