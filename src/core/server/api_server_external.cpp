#include "core/server/api_server_p.h"

// Orders from outside systems and the hardware routes.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installExternalRoutes() {}
