#pragma once
// The route families of the fake platform. Each registers its routes on the
// router; all share the router's PlatformState. A new family (the MCP server
// family gets its own file and a line in FakePlatform's constructor.

#include "router.h"

namespace qb::fake {

// POST {prefix}/anthropic/v1/messages and {prefix}/openai/v1/chat/completions.
void add_chat_routes(Router& router);
// GET {prefix}/anthropic/v1/models and {prefix}/openai/v1/models.
void add_model_routes(Router& router);
// HEAD (and GET) /api/health.
void add_health_routes(Router& router);
// GET /authorize and POST /oauth/token.
void add_oauth_routes(Router& router);
// POST (and the CORS preflight of) /mcp: the MCP server.
void add_mcp_routes(Router& router);
// GET /foreign: a hostile page that tries to read the stored key.
void add_foreign_page_routes(Router& router);
// The update manifest and package, published through /__fake/update.
void add_update_routes(Router& router);
// The harness's own /__fake/... routes.
void add_control_routes(Router& router);

}  // namespace qb::fake
