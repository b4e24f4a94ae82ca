#include "core/server/api_server_p.h"

// Kitchen queue, kitchen and item states, dish availability.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installKitchenRoutes() {}
