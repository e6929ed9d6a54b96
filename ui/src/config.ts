/** The MCP server's HTTPS origin, a build-time setting (QB_MCP_BASE). */
export const MCP_BASE: string = __QB_MCP_BASE__;

/** The vendor's web application (the dashboard and its home page), a build-time
 *  setting (QB_PLATFORM_APP_BASE); no trailing "/". */
export const PLATFORM_APP_BASE: string = __QB_PLATFORM_APP_BASE__;
