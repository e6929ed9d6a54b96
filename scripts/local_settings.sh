# Build-time settings for the local run and the tests: every address points at
# the fake platform on 127.0.0.1 (tests/fake_platform).
QB_LOCAL_PORT=${QB_LOCAL_PORT:-8787}
QB_LOCAL_BASE="http://127.0.0.1:${QB_LOCAL_PORT}"
QB_LOCAL_SETTINGS=(
  -DPLATFORM_API_BASE="${QB_LOCAL_BASE}/v1"
  -DPLATFORM_APP_BASE="${QB_LOCAL_BASE}"
  -DMCP_BASE="${QB_LOCAL_BASE}"
  -DOAUTH_AUTHORIZE_URL="${QB_LOCAL_BASE}/authorize"
  -DOAUTH_TOKEN_URL="${QB_LOCAL_BASE}/oauth/token"
  -DUPDATE_ENDPOINT="${QB_LOCAL_BASE}/api/packages/quillbrook/generic/quillbrook-desktop/latest/latest.json"
  -DAPP_IDENTIFIER="example.quillbrook.desktop.local"
)
