#include "core/server/api_server_p.h"

// Reports, exports, statistics, order queries and call records.
// Until they are built, their routes keep the table's placeholder (501 "该接口尚未开放").
void ApiServer::installReportRoutes() {}
