#include "core/server/api_server_p.h"

// Update offer, installer download and files under /updates/.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installUpdateRoutes() {}
