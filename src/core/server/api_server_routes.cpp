#include "core/server/api_server_p.h"

// The station's route table. Registration order decides which of two patterns wins
// (PUT /api/dish/available before PUT /api/dish/<id>). Every route starts as a placeholder
// that answers 501; each group file replaces its own handlers through setHandler.

void ApiServerPrivate::ensureRoutes()
{
    auto& st = s();
    if (st.routesBuilt)
        return;
    st.routesBuilt = true;
    struct Row {
        const char* method;
        const char* pattern;
        bool jsonBody; // POST and PUT bodies must be JSON (415 before the handler)
    };
    static const Row rows[] = {
        { "GET", "/api/menu", false }, // 1 handleGetMenu
        { "GET", "/api/menu/categories", false }, // 2 handleGetCategories
        { "GET", "/api/table", false }, // 3 handleGetTable
        { "POST", "/api/order", false }, // 4 handleCreateOrder (the shift test comes before the 415)
        { "GET", "/api/order/status", false }, // 5 handleGetOrderStatus
        { "GET", "/api/order/track", false }, // 6 handleTrackOrder
        { "GET", "/api/order/kitchen", false }, // 7 handleKitchenOrders
        { "PUT", "/api/order/kitchen-status", true }, // 8 handleUpdateKitchenStatus
        { "PUT", "/api/order/item-done", true }, // 9 handleMarkItemDone
        { "PUT", "/api/order/item-urgent", true }, // 10 handleMarkItemUrgent
        { "POST", "/api/call-waiter", false }, // 11 handleCallWaiter (415 without data)
        { "PUT", "/api/dish/available", true }, // 12 handleSetDishAvailable
        { "GET", "/api/health", false }, // 13 handleHealth
        { "POST", "/api/admin/login", false }, // 14 handleAdminLogin
        { "POST", "/api/auth/login", true }, // 15 handleAuthLogin
        { "GET", "/api/employees", false }, // 16 handleGetEmployees
        { "POST", "/api/employee", true }, // 17 handleAddEmployee
        { "PUT", "/api/employee/<id>", true }, // 18 handleUpdateEmployee
        { "DELETE", "/api/employee/<id>", false }, // 19 handleDeleteEmployee
        { "POST", "/api/shift/start", true }, // 20 handleStartShift
        { "GET", "/api/shift/current", false }, // 21 handleGetCurrentShift
        { "GET", "/api/shift/records", false }, // 22 handleGetShiftRecords
        { "GET", "/api/cash/summary", false }, // 23 handleGetCashSummary
        { "POST", "/api/cash/record", true }, // 24 handleAddCashRecord
        { "GET", "/api/cash/records", false }, // 25 handleGetCashRecords
        { "GET", "/api/dish/<id>/specs", false }, // 26 handleGetDishSpecs
        { "POST", "/api/dish/<id>/spec-group", true }, // 27 handleAddSpecGroup
        { "DELETE", "/api/spec-group/<id>", false }, // 28 handleDeleteSpecGroup
        { "POST", "/api/spec-item", true }, // 29 handleAddSpecItem
        { "DELETE", "/api/spec-item/<id>", false }, // 30 handleDeleteSpecItem
        { "GET", "/api/report/daily", false }, // 31 handleGetDailyReport
        { "GET", "/api/report/weekly", false }, // 32 handleGetWeeklyReport
        { "GET", "/api/report/monthly", false }, // 33 handleGetMonthlyReport
        { "GET", "/api/report/yearly", false }, // 34 handleGetYearlyReport
        { "GET", "/api/report/dish-analysis", false }, // 35 handleGetDishAnalysis
        { "GET", "/api/export/orders", false }, // 36 handleExportOrders
        { "GET", "/api/export/dishes", false }, // 37 handleExportDishes
        { "GET", "/api/dish/image/<filename>", false }, // 38 handleGetDishImage
        { "GET", "/api/table/areas", false }, // 39 handleGetTableAreas
        { "POST", "/api/table/area", true }, // 40 handleAddTableArea
        { "DELETE", "/api/table/area/<id>", false }, // 41 handleDeleteTableArea
        { "PUT", "/api/order/pay", true }, // 42 handlePayOrder
        { "GET", "/api/tables", false }, // 43 handleGetTablesList
        { "POST", "/api/order/refund", true }, // 44 handleRefundOrderItem
        { "POST", "/api/order/add-items", true }, // 45 handleAddOrderItems
        { "POST", "/api/shift/end", true }, // 46 handleEndShift
        { "POST", "/api/dish", true }, // 47 handleAddDish
        { "PUT", "/api/dish/<id>", true }, // 48 handleUpdateDish
        { "DELETE", "/api/dish/<id>", false }, // 49 handleDeleteDish
        { "POST", "/api/table", true }, // 50 handleAddTable
        { "PUT", "/api/table/<id>", true }, // 51 handleUpdateTable
        { "DELETE", "/api/table/<id>", false }, // 52 handleDeleteTable
        { "POST", "/api/dish/image", true }, // 53 handleUploadDishImage
        { "GET", "/api/internal/token", false }, // 54 handleGetInternalToken
        { "POST", "/api/external/order", true }, // 55 handleExternalOrder
        { "GET", "/api/external/order/status", false }, // 56 handleExternalOrderStatus
        { "POST", "/api/payment/callback", false }, // 57 handlePaymentCallback
        { "GET", "/api/payment/qrcode", false }, // 58 handleGetPayQrcode
        { "POST", "/api/payment/scan-pay", true }, // 59 handleScanPay
        { "GET", "/api/hardware/printers", false }, // 60 handleGetPrinterList
        { "POST", "/api/hardware/cash-drawer", true }, // 61 handleOpenCashDrawer
        { "GET", "/api/hardware/status", false }, // 62 handleGetHardwareStatus
        { "GET", "/api/logs", false }, // 63 handleGetLogs
        { "POST", "/api/attendance", true }, // 64 handleAddAttendance
        { "GET", "/api/attendance", false }, // 65 handleGetAttendance
        { "POST", "/api/auth/change-password", true }, // 66 handleChangePassword
        { "GET", "/api/members", false }, // 67 handleGetMembers
        { "POST", "/api/members", true }, // 68 handleAddMember
        { "GET", "/api/order", false }, // 69 handleGetOrders
        { "GET", "/api/order/items", false }, // 70 handleGetOrderItems
        { "GET", "/api/order/gen-no", false }, // 71 handleGenOrderNo
        { "GET", "/api/stats", false }, // 72 handleGetStats
        { "GET", "/api/call-records", false }, // 73 handleGetCallRecords
        { "GET", "/api/inventory", false }, // 74 handleGetInventory
        { "POST", "/api/inventory", true }, // 75 handleAddInventory
        { "PUT", "/api/inventory/<id>", true }, // 76 handleUpdateInventory
        { "GET", "/api/must-order-dishes", false }, // 77 handleGetMustOrderDishes
        { "POST", "/api/member/<id>/recharge", true }, // 78 handleMemberRecharge
        { "GET", "/api/dish-sets", false }, // 79 handleGetDishSets
        { "POST", "/api/dish-set", true }, // 80 handleAddDishSet
        { "PUT", "/api/dish-set/<id>", true }, // 81 handleUpdateDishSet
        { "DELETE", "/api/dish-set/<id>", false }, // 82 handleDeleteDishSet
        { "POST", "/api/table/merge", true }, // 83 handleMergeTables
        { "POST", "/api/table/unmerge", true }, // 84 handleUnmergeTables
        { "POST", "/api/table/switch", true }, // 85 handleSwitchTable
        { "GET", "/api/table/<id>/merge", false }, // 86 handleGetTableMerge
        { "GET", "/api/table/<id>/info", false }, // 87 handleGetTableInfoById
        { "GET", "/api/table/<id>/orders", false }, // 88 handleGetTableOrdersById
        { "GET", "/api/shift/<id>/stats", false }, // 89 handleGetShiftStats
        { "PUT", "/api/shift/<id>", true }, // 90 handleUpdateShift
        { "GET", "/api/orders/paginated", false }, // 91 handleGetOrdersPaginated
        { "PUT", "/api/member/<id>", true }, // 92 handleUpdateMember
        { "DELETE", "/api/member/<id>", false }, // 93 handleDeleteMember
        { "PUT", "/api/call-record/<id>", true }, // 94 handleUpdateCallRecord
        { "GET", "/order", false }, // 95 handleOrderPage
        { "GET", "/download", false }, // 96 handleDownloadPage
        { "GET", "/", false }, // 97 handleHomePage
        { "GET", "/api/events", false }, // 98 handleSSE
        { "GET", "/api/check-update", false }, // 99 handleCheckUpdate
        { "GET", "/api/stats/rate-limit", false }, // 100 handleRateLimitStats
        { "GET", "/api/download/apk", false }, // 101 handleDownloadApk
        { "GET", "/updates/<path|.*>", false }, // 102 handleDownloadUpdateFile
    };
    for (const Row& row : rows)
        addPlaceholder(row.method, QString::fromLatin1(row.pattern), row.jsonBody);
    // The one upload of the table: a dish picture.
    ApiServer::setBodyLimit("POST", QStringLiteral("/api/dish/image"), ApiServer::kUploadBodyLimit);

    ApiServer::installCoreRoutes();
    ApiServer::installEventRoutes();
    ApiServer::installPageRoutes();
    ApiServer::installPhoneRoutes();
    ApiServer::installUpdateRoutes();
    ApiServer::installPaymentRoutes();
    ApiServer::installExternalRoutes();
    ApiServer::installKitchenRoutes();
    ApiServer::installDishRoutes();
    ApiServer::installTableRoutes();
    ApiServer::installStaffRoutes();
    ApiServer::installMemberRoutes();
    ApiServer::installShiftRoutes();
    ApiServer::installReportRoutes();
}
