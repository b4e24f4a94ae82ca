/*
 * Reads of members go straight to DBHelper, while every change goes through MemberService. Nothing
 * here suspends or catches, so an exception from either reaches whoever awaits the task.
 */
#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"
#include "core/members/member_service.h"
#include "core/roles/role_helper.h"

// Members and top-ups. The local road: this station's own database file.

QCoro::Task<RecordList> LocalDataClient::getMembers(Read)
{
    co_return DBHelper::getMembers();
}

QCoro::Task<PagedResult> LocalDataClient::getMembersPaginated(int page, Read)
{
    co_return DBHelper::getMembersPaginated(page);
}

QCoro::Task<qint64> LocalDataClient::addMember(Record member)
{
    co_return MemberService::addMember(member);
}

QCoro::Task<qint64> LocalDataClient::updateMember(qint64 memberId, Record fields)
{
    co_return MemberService::updateMember(memberId, fields);
}

QCoro::Task<qint64> LocalDataClient::deleteMember(qint64 memberId)
{
    co_return MemberService::deleteMember(memberId);
}

QCoro::Task<qint64> LocalDataClient::recharge(qint64 memberId, double amount, QString method)
{
    // The employee is taken from the current sign-in as the call runs, so a caller cannot name
    // another one for the top-up.
    co_return MemberService::recharge(
        memberId, amount, method, RoleHelper::getCurrentId(), RoleHelper::getCurrentName());
}
