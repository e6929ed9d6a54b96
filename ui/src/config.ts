/** The MCP server's HTTPS origin, a build-time setting (QB_MCP_BASE). */
export const MCP_BASE: string = __QB_MCP_BASE__;
