#!/usr/bin/env python3
"""A day across stations: a main station, a cashier's, a waiter's and a kitchen display (clients of
the main), guests' phones in headless Chromium, a network printer on 127.0.0.1:9100, and a fresh
station taken through the first-run wizard.  Each step that changes tables or the kitchen is
followed by screenshots of the stations and by what the main station's file holds at that moment.

Usage: python3 bench/day/run_day.py [build dir] [--desk]     (see bench/day/README.md)
"""
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DAY = os.environ.get('DAY', '/work/day')
SHOTS = os.path.join(DAY, 'shots')
JOBS = os.path.join(DAY, 'jobs')
MAIN = 'http://127.0.0.1:8080'
SECRET = 'day-secret-0123456789abcdef0123456789'
# Displays: main, cashier, waiter, kitchen, fresh station.
DISPLAYS = dict(zip(['main', 'cashier', 'waiter', 'kitchen', 'fresh'],
                    [int(d) for d in os.environ.get('DISPLAYS', '21,22,23,24,30').split(',')]))
# Seeded accounts as the login screen's quick chips name them.
ACCOUNTS = {'main': ('管理员', 'tulip907'), 'cashier': ('收银员', '907318'),
            'waiter': ('服务员', '907318'), 'kitchen': ('后厨', '907318')}
EMPLOYEE_IDS = {'管理员': 1, '收银员': 2, '服务员': 3, '后厨': 4}
# The screen each station keeps open, by its home tile (1280x800 window; each role's home
# screen shows its own tiles): the main's and the cashier's 桌台, the waiter's 桌台, the kitchen's 后厨.
TILES = {'main': (786, 335), 'cashier': (794, 337), 'waiter': (482, 337), 'kitchen': (482, 337)}
# The login screen: user name and password fields.
LOGIN_USER = (610, 405)
LOGIN_PASSWORD = (610, 507)
# The kitchen board's first card: its 全部出餐 button.
ALL_OUT_FIRST_CARD = (281, 561)

PRINTER_INFO = ('printer_info="{\\"name\\":\\"P\\",\\"type\\":\\"network\\",'
                '\\"address\\":\\"127.0.0.1:9100\\",\\"paperWidth\\":58}"')

procs = []          # (name, Popen) of everything started here, stopped at the end
shots = []
t0 = time.time()


def log(*a):
    print('[%6.1fs]' % (time.time() - t0), *a, flush=True)


# ----- processes -----

def spawn(name, argv, **kw):
    kw.setdefault('stdout', subprocess.DEVNULL)
    kw.setdefault('stderr', subprocess.STDOUT)
    p = subprocess.Popen(argv, start_new_session=True, **kw)
    procs.append((name, p))
    return p


def stop_all():
    for name, p in reversed(procs):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    deadline = time.time() + 10
    for name, p in reversed(procs):
        try:
            p.wait(max(0.1, deadline - time.time()))
        except subprocess.TimeoutExpired:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait(5)
    procs.clear()


def port_busy(port):
    s = socket.socket()
    s.settimeout(0.5)
    try:
        return s.connect_ex(('127.0.0.1', port)) == 0
    finally:
        s.close()


def wait_for(what, check, timeout):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if check():
                return True
        except Exception:
            pass
        time.sleep(0.5)
    raise RuntimeError('timed out waiting for ' + what)


# ----- stations -----

def station_dir(s):
    return os.path.join(DAY, s)


def running_from(folder):
    """Processes whose program lies in folder: a station left running there by someone."""
    found = []
    for pid in os.listdir('/proc'):
        if pid.isdigit():
            try:
                exe = os.readlink('/proc/%s/exe' % pid)
            except OSError:
                continue
            if exe.startswith(folder.rstrip('/') + '/'):
                found.append(int(pid))
    return found


def setup_station(s, build, role):
    d = station_dir(s)
    busy = running_from(d)
    if busy:
        raise RuntimeError('a station is still running from %s (pid %s): stop it first' % (d, busy))
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, 'bin'))
    os.makedirs(os.path.join(d, 'home', '.config', 'orvanta'))
    os.makedirs(os.path.join(d, 'work', 'config'))
    shutil.copy2(os.path.join(build, 'src', 'orvanta'), os.path.join(d, 'bin', 'orvanta'))
    secret = os.path.join(d, 'work', 'config', 'admin_secret.txt')
    with open(secret, 'w') as f:
        f.write(SECRET + '\n')
    os.chmod(secret, 0o600)
    lines = ['[General]']
    if role == 'server':
        lines += ['server_mode=server', 'first_run_done=true', 'shop_name=拓岚测试店', PRINTER_INFO]
        cb = os.path.join(d, 'work', 'config', 'payment_callback_secret.txt')
        with open(cb, 'w') as f:
            f.write('day-cb-secret-abcdef')
        os.chmod(cb, 0o600)
    elif role == 'client':
        lines += ['server_mode=client', 'server_url=' + MAIN, 'first_run_done=true']
        if s == 'cashier':
            # The cashier's counter prints on the same network printer as the main.
            lines += [PRINTER_INFO]
    elif role == 'client-new':
        lines += ['server_mode=client', 'server_url=' + MAIN]
    # role 'fresh': no preferences at all, as a new installation.
    if role != 'fresh':
        ini = os.path.join(d, 'home', '.config', 'orvanta', 'orvanta_prefs.ini')
        with open(ini, 'w') as f:
            f.write('\n'.join(lines) + '\n')
        os.chmod(ini, 0o600)


def start_station(s):
    n = DISPLAYS[s]
    if os.path.exists('/tmp/.X%d-lock' % n):
        raise RuntimeError('display :%d is taken' % n)
    spawn('Xvfb :%d' % n, ['Xvfb', ':%d' % n, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'])
    wait_for('display :%d' % n, lambda: os.path.exists('/tmp/.X11-unix/X%d' % n), 15)
    d = station_dir(s)
    env = dict(os.environ, HOME=os.path.join(d, 'home'), DISPLAY=':%d' % n, QT_QPA_PLATFORM='xcb')
    out = open(os.path.join(d, 'log.txt'), 'w')
    spawn(s, [os.path.join(d, 'bin', 'orvanta')], cwd=os.path.join(d, 'work'), env=env,
          stdout=out, stderr=subprocess.STDOUT)


def xdo(s, *args):
    env = dict(os.environ, DISPLAY=':%d' % DISPLAYS[s])
    subprocess.run(['xdotool'] + [str(a) for a in args], env=env, timeout=20, check=False)


def click(s, xy):
    xdo(s, 'mousemove', xy[0], xy[1], 'click', 1)
    time.sleep(0.4)


def type_text(s, text):
    xdo(s, 'type', '--delay', '60', text)
    time.sleep(0.3)


def key(s, *keys):
    xdo(s, 'key', '--delay', '100', *keys)
    time.sleep(0.4)


def shot(s, name):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, '%s_%s.png' % (name, s))
    env = dict(os.environ, DISPLAY=':%d' % DISPLAYS[s])
    subprocess.run(['import', '-window', 'root', path], env=env, timeout=30, check=False)
    shots.append(path)
    return path


def sign_in(s, name, password):
    """Sign in as a person types it: the user name field, the password field, Enter."""
    click(s, LOGIN_USER)
    key(s, 'ctrl+a')
    type_text(s, name)
    click(s, LOGIN_PASSWORD)
    key(s, 'ctrl+a')
    type_text(s, password)
    key(s, 'Return')


# ----- the main station's routes -----

TOKEN = None


def call(method, path, body=None, auth=True, quiet=False):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(MAIN + path, data=data, method=method)
    if body is not None:
        req.add_header('Content-Type', 'application/json')
    if auth and TOKEN:
        req.add_header('Authorization', 'Bearer ' + TOKEN)
    try:
        with urllib.request.urlopen(req, timeout=20) as r:
            answer = json.loads(r.read().decode() or 'null')
    except urllib.error.HTTPError as e:
        text = e.read().decode(errors='replace')
        try:
            answer = json.loads(text)
        except ValueError:
            answer = {'http': e.code, 'body': text[:300]}
    if not quiet:
        log('%s %s %s -> %s' % (method, path, json.dumps(body, ensure_ascii=False) if body else '',
                                 json.dumps(answer, ensure_ascii=False)[:400]))
    return answer


# ----- the file -----

def db():
    path = os.path.join(station_dir('main'), 'bin', 'data', 'orvanta.db')
    c = sqlite3.connect('file:%s?mode=ro' % path, uri=True, timeout=10)
    return c


def q(sql, *args):
    c = db()
    try:
        return c.execute(sql, args).fetchall()
    finally:
        c.close()


def order_of(table_id):
    rows = q("select id from orders where table_id=? and payment_status='未支付' "
             "and order_status='进行中' order by id", table_id)
    return [r[0] for r in rows]


def items_of(order_id):
    return q('select id, dish_name, price, quantity, status, skip_kitchen from order_items '
             'where order_id=? order by id', order_id)


def member_balance(member_id):
    r = q('select balance from members where id=?', member_id)
    return r[0][0] if r else None


LAST_LOG = [0]
LAST_CASH = [0]


def file_view(step):
    log('--- file after %s ---' % step)
    busy = q("select name, status from tables_info where status!='空闲' order by id")
    print('  tables not free:', ', '.join('%s %s' % r for r in busy) or 'none')
    merges = q("select main_table_id, merged_table_ids, status, operator_name from table_merges "
               "order by id")
    if merges:
        print('  merges:', merges)
    waiting = q("select o.table_name, i.dish_name, i.quantity, i.status from order_items i "
                "join orders o on o.id=i.order_id where i.skip_kitchen=0 "
                "and i.status in ('待制作','制作中') and o.order_status='进行中' order by o.id, i.id")
    print('  kitchen waiting:', '; '.join('%s %s×%s %s' % r for r in waiting) or 'nothing')
    for r in q('select id, name, balance, points from members order by id'):
        print('  member #%s %s balance %.2f points %s' % r)
    for r in q('select id, type, amount, category, payment_method, operator_id, operator_name, '
               'related_order_id from cash_records where id>? order by id', LAST_CASH[0]):
        print('  cash book: #%s %s %.2f %s %s by %s/%s order %s' % r)
        LAST_CASH[0] = r[0]
    for r in q('select id, employee_id, employee_name, action, detail from operation_logs '
               'where id>? order by id', LAST_LOG[0]):
        print('  log: #%s emp %s "%s" %s: %s' % (r[0], r[1], r[2], r[3], (r[4] or '')[:90]))
        LAST_LOG[0] = r[0]


def moment(step, stations=('waiter', 'kitchen', 'cashier', 'main'), wait=4):
    """Screens a few seconds after a step, and the file at the same moment."""
    time.sleep(wait)
    for s in stations:
        shot(s, step)
    file_view(step)


def phone(table_id, spec, step):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, '%s_phone_t%s.png' % (step, table_id))
    r = subprocess.run(['node', os.path.join(HERE, 'phone.js'), str(table_id), spec, path],
                       capture_output=True, text=True, timeout=90)
    log('phone table %s %s: %s %s' % (table_id, spec, r.stdout.strip().replace('\n', ' | '),
                                       r.stderr.strip()[:300]))
    if r.returncode != 0:
        raise RuntimeError('phone order failed at table %s' % table_id)
    shots.append(path)


def pay(order_id, method, member_id=None, by='收银员'):
    body = {'order_id': order_id, 'payment_method': method,
            'employee_id': EMPLOYEE_IDS[by], 'employee_name': by}
    v = q('select version from orders where id=?', order_id)
    if v:
        body['version'] = v[0][0]
    if member_id is not None:
        body['member_id'] = member_id
    return call('PUT', '/api/order/pay', body)


def refund(item_id, reason, by='收银员'):
    return call('POST', '/api/order/refund', {'item_id': item_id, 'reason': reason, 'operator': by,
                                              'employee_id': EMPLOYEE_IDS[by], 'employee_name': by})


# ----- the day -----

def run_wizard(s, prefix, link):
    """From the login screen: the wizard link, the administrator's confirmation (the file is
    seeded, so the station counts as set up), then every step of the wizard."""
    click(s, link)
    time.sleep(1.5)
    shot(s, prefix + '1_confirm')
    type_text(s, '管理员')
    click(s, WZ['confirm_password'])
    type_text(s, 'tulip907')
    click(s, WZ['confirm_ok'])
    time.sleep(2)
    shot(s, prefix + '2_agreement')
    click(s, WZ['agree'])
    click(s, WZ['next'])
    time.sleep(1)
    click(s, WZ['shop'])
    key(s, 'ctrl+a')
    type_text(s, '拓岚二店')
    shot(s, prefix + '3_shop')
    click(s, WZ['next'])
    time.sleep(1)
    click(s, WZ['admin'])
    type_text(s, WIZARD_ADMIN[0])
    click(s, WZ['password'])
    type_text(s, WIZARD_ADMIN[1])
    shot(s, prefix + '4_admin')
    click(s, WZ['next'])
    time.sleep(1)
    shot(s, prefix + '5_tables')
    click(s, WZ['next'])
    time.sleep(1)
    shot(s, prefix + '6_done')
    click(s, WZ['finish'])
    time.sleep(5)
    shot(s, prefix + '7_after_wizard')


WIZARD_ADMIN = ('店长', 'shop2468')
# The login screen's wizard link and confirmation dialog, and the wizard's fields and buttons.
WZ = {'link_client': (640, 634), 'link_standalone': (640, 648), 'confirm_password': (662, 411), 'confirm_ok': (711, 455),
      'agree': (336, 707), 'next': (1217, 769), 'finish': (1195, 769), 'shop': (640, 248),
      'admin': (640, 242), 'password': (610, 467)}


def fresh_client():
    """A new client station of the main: the wizard ends on the login screen, and the first
    sign-in is typed as a person types it, the pointer left where the password field was."""
    log('== fresh client station: wizard, then the first sign-in typed')
    setup_station('fresh', BUILD, 'client-new')
    start_station('fresh')
    time.sleep(12)
    shot('fresh', 'f0_start')
    run_wizard('fresh', 'f', WZ['link_client'])
    # A client's wizard adds no employee (they live on the main): a waiter of the main signs in.
    click('fresh', FRESH_LOGIN_USER)
    type_text('fresh', ACCOUNTS['waiter'][0])
    click('fresh', FRESH_LOGIN_PASSWORD)
    type_text('fresh', ACCOUNTS['waiter'][1])
    key('fresh', 'Return')
    time.sleep(5)
    shot('fresh', 'f8_first_signin')
    stop_one('fresh')


def fresh_standalone():
    """A new standalone station: the wizard signs its administrator in by itself."""
    log('== fresh standalone station: wizard')
    setup_station('fresh', BUILD, 'fresh')
    start_station('fresh')
    time.sleep(10)
    shot('fresh', 'g0_start')
    run_wizard('fresh', 'g', WZ['link_standalone'])
    time.sleep(3)
    shot('fresh', 'g8_settled')
    # Started again, the station asks for a sign-in: typed as a person types it.
    stop_one('fresh')
    start_station('fresh')
    time.sleep(10)
    shot('fresh', 'g9_restarted')
    click('fresh', (640, 391))
    type_text('fresh', WIZARD_ADMIN[0])
    click('fresh', (610, 493))
    type_text('fresh', WIZARD_ADMIN[1])
    key('fresh', 'Return')
    time.sleep(5)
    shot('fresh', 'g10_typed_signin')
    stop_one('fresh')


# A fresh client's login screen before any sign-in: the same places, its error lines keep their room.
FRESH_LOGIN_USER = (640, 405)
FRESH_LOGIN_PASSWORD = (610, 507)


def stop_one(name):
    """Stops one station and its display."""
    keep = []
    for n, p in procs:
        if n in (name, 'Xvfb :%d' % DISPLAYS[name]):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait(5)
        else:
            keep.append((n, p))
    procs[:] = keep


def day():
    global TOKEN
    log('== setting up stations from', BUILD)
    for s, role in (('main', 'server'), ('cashier', 'client'), ('waiter', 'client'), ('kitchen', 'client')):
        setup_station(s, BUILD, role)
    shutil.rmtree(SHOTS, ignore_errors=True)
    shutil.rmtree(JOBS, ignore_errors=True)
    spawn('printer', [sys.executable, os.path.join(HERE, 'printer.py'), JOBS])
    wait_for('printer on 9100', lambda: port_busy(9100), 10)
    start_station('main')
    wait_for('main station on 8080', lambda: call('GET', '/api/health', auth=False, quiet=True), 90)
    time.sleep(3)
    shot('main', 's00_login')
    sign_in('main', *ACCOUNTS['main'])
    time.sleep(3)
    shot('main', 's00_signed_in')

    a = call('POST', '/api/admin/login', {'secret': SECRET}, auth=False, quiet=True)
    TOKEN = a['data']['admin_token']
    cur = call('GET', '/api/shift/current')
    shift = (cur.get('data') or {}).get('id')
    if not shift:
        shift = call('POST', '/api/shift/start', {'employee_id': 2, 'employee_name': '收银员'})['data']['id']
    log('shift', shift)

    for s in ('cashier', 'waiter', 'kitchen'):
        start_station(s)
    time.sleep(12)
    for s in ('cashier', 'waiter', 'kitchen'):
        shot(s, 's00_login')
        log('signing in at', s)
        sign_in(s, *ACCOUNTS[s])
    time.sleep(5)
    for s in ('main', 'cashier', 'waiter', 'kitchen'):
        shot(s, 's00_home')
        click(s, TILES[s])
    moment('s01_screens_open')

    if DESK_ONLY:
        desk_only(shift)
        return

    # Guests order from their phones.
    # 5号桌 first: its card (红烧肉, 麻婆豆腐, one kitchen station) is the board's first.
    phone(5, '4x1,3x1', 's02')          # 红烧肉, 麻婆豆腐
    phone(1, '1x1,9x2', 's02')          # 宫保鸡丁, 米饭×2
    phone(3, '2x1,11x2', 's02')         # 鱼香肉丝, 可乐×2
    phone(4, '3x1,8x1', 's02')          # 麻婆豆腐, 紫菜蛋花汤
    phone(6, '5x1,10x1,6x1', 's02')     # 清炒时蔬, 面条, 凉拌黄瓜
    phone(7, '1x1,2x1', 's02')          # 宫保鸡丁, 鱼香肉丝
    moment('s02_phone_orders')

    # 开台 of 2号桌 from the waiter's station (an empty table opened for guests).
    call('PUT', '/api/table/2', {'status': '用餐中'})
    moment('s03_open_table2')
    moment('s03_open_table2_late', ('waiter', 'main'), wait=8)

    # The cashier merges 3号桌 and 4号桌.
    call('POST', '/api/table/merge', {'main_table_id': 3, 'merged_ids': [4], 'reason': None,
                                      'operator': '收银员', 'employee_id': 2, 'employee_name': '收银员'})
    moment('s04_merge_3_4')
    moment('s04_merge_3_4_late', ('waiter', 'kitchen'), wait=8)

    # The waiter moves 1号桌's guests to 8号桌.
    call('POST', '/api/table/switch', {'from_id': 1, 'to_id': 8, 'operator': '服务员',
                                       'employee_id': 3, 'employee_name': '服务员'})
    moment('s05_switch_1_8')
    moment('s05_switch_1_8_late', ('waiter', 'kitchen'), wait=8)

    # 9号桌 merged into 8号桌, then a phone at 9号桌 orders: that order is 9号桌's own bill, and
    # 9号桌 must stay 用餐中 with it after 8号桌 is paid.
    call('POST', '/api/table/merge', {'main_table_id': 8, 'merged_ids': [9], 'reason': None,
                                      'operator': '服务员', 'employee_id': 3, 'employee_name': '服务员'})
    phone(9, '2x1,9x1', 's05b')         # 鱼香肉丝, 米饭
    moment('s05b_merge_9_phone_order')

    # 全部出餐 pressed on the kitchen display, on 5号桌's card of two dishes (the first card).
    o5 = order_of(5)[0]
    shot('kitchen', 's06_before_all_out')
    # The card that left keeps its cell, shown served, for a moment after the answer; each
    # shot's time after the click is logged, since a shot under load takes a while itself.
    pressed = time.monotonic()
    click('kitchen', ALL_OUT_FIRST_CARD)
    for name in ('s06_all_out_held', 's06_all_out_held_later'):
        began = time.monotonic() - pressed
        shot('kitchen', name)
        log('%s: shot %.2f-%.2f s after the click' % (name, began, time.monotonic() - pressed))
        time.sleep(0.3)
    time.sleep(max(0.0, 1.2 - (time.monotonic() - pressed)))
    for s in ('kitchen', 'waiter', 'cashier', 'main'):
        shot(s, 's06_all_out_notice')
    log('s06_all_out_notice: shots done %.2f s after the click' % (time.monotonic() - pressed))
    left = [i for i in items_of(o5) if not i[5] and i[4] in ('待制作', '制作中')]
    if left:
        log('the press on the kitchen display did not mark 5号桌 out: marking it by the route')
        for item in left:
            call('PUT', '/api/order/item-done', {'item_id': item[0], 'order_id': o5,
                                                 'employee_id': 4, 'employee_name': '后厨'})
    moment('s06_all_out_table5')

    # A line refunded before payment: 6号桌's 清炒时蔬 (its card is on the board's first screen).
    o6 = order_of(6)[0]
    greens = [i for i in items_of(o6) if i[1] == '清炒时蔬'][0]
    refund(greens[0], '客人不要了')
    moment('s07_refund_line_table6')
    moment('s07_refund_line_table6_late', ('kitchen',), wait=8)

    # A member, topped up ¥500 in cash.
    m = call('POST', '/api/members', {'name': '林小满', 'phone': '13800000077'})
    member = (m.get('data') or {}).get('id') or m.get('id')
    if member is None:
        member = q("select id from members where phone='13800000077'")[0][0]
    call('POST', '/api/member/%s/recharge' % member, {'amount': 500, 'payment_method': '现金',
                                                      'employee_id': 2, 'employee_name': '收银员'})
    file_view('s08_member_topup')
    balance_topped = member_balance(member)

    # Payments in every method and word.
    o8 = order_of(8)
    pay(o8[0], '现金')
    moment('s09_pay_cash_table8')
    # 8号桌 paid: the merge is let go, 9号桌 keeps its party and its bill. A new party seated there
    # must be refused (both ways a station opens a table), then its bill is paid and it is free.
    o9 = order_of(9)
    status9 = q("select status from tables_info where id=9")[0][0]
    log('CHECK 9号桌 after 8号桌 paid: %s, open orders %s (expect 用餐中 and one order)' % (status9, o9))
    r1 = call('PUT', '/api/table/9', {'status': '用餐中'})
    r2 = call('POST', '/api/order', {'table_id': 9, 'open_table': True, 'guest_count': 2,
                                     'items': [{'dish_id': 9, 'quantity': 2}],
                                     'employee_id': 3, 'employee_name': '服务员'})
    log('CHECK 开台 at 9号桌 with its bill open: refused %s / %s' % (
        r1.get('code') != 0, r2.get('code') != 0))
    log('CHECK 9号桌 orders after the refused 开台: %s (expect %s)' % (order_of(9), o9))
    for o in o9:
        pay(o, '现金')
    moment('s09b_pay_cash_table9')
    log('CHECK 9号桌 after its bill paid: %s (expect 空闲)' %
        q("select status from tables_info where id=9")[0][0])
    o3 = order_of(3) + order_of(4)
    for o in o3:
        pay(o, '微信')
    moment('s10_pay_wechat_merged_3_4')
    pay(o5, '支付宝')
    moment('s11_pay_alipay_table5')
    pay(o6, '会员', member)
    balance_before_refund = member_balance(member)
    moment('s12_pay_member_table6')
    o7 = order_of(7)[0]
    pay(o7, '会员余额', member)
    moment('s13_pay_member_balance_table7')

    # A line of each member-paid order refunded: the balance should go back up each time.
    member_refunds = []
    for order, word in ((o7, '会员余额'), (o6, '会员')):
        line = [i for i in items_of(order) if i[4] != '已退菜'][0]
        shown = call('GET', '/api/order/refund-amount?item_id=%s' % line[0])
        before = member_balance(member)
        r = refund(line[0], '菜品有误')
        after = member_balance(member)
        member_refunds.append((word, line[1], (shown.get('data') or {}).get('refund_amount'),
                               (r.get('data') or {}).get('refund_amount'), before, after))
    moment('s14_refund_member_paid_lines')

    # 2号桌 (opened, nothing ordered) is cleared again.
    call('PUT', '/api/table/2', {'status': '空闲'})
    moment('s15_clear_table2')
    moment('s15_clear_table2_late', ('waiter', 'main'), wait=8)

    # Hand-over figures and the daily report.
    stats = call('GET', '/api/shift/%s/stats' % shift, quiet=True)
    daily = call('GET', '/api/report/daily', quiet=True)
    shot('main', 's16_end')

    desk_steps(shift, member)

    # A fresh client of the main (it adds its administrator and tables there, after the day's
    # figures were read), then, alone, a fresh standalone station.
    for s in ('cashier', 'waiter', 'kitchen'):
        stop_one(s)
    fresh_client()
    stop_all()
    fresh_standalone()
    summary(shift, stats, daily, member, balance_topped, balance_before_refund, member_refunds)


def desk_only(shift):
    """Just what the cashier's desk steps need: 6号桌 paid by 会员 and 7号桌 by 会员余额 with a
    member topped up ¥500 in cash."""
    phone(6, '5x1,10x1,6x1', 's02')     # 清炒时蔬, 面条, 凉拌黄瓜
    phone(7, '1x1,2x1', 's02')          # 宫保鸡丁, 鱼香肉丝
    m = call('POST', '/api/members', {'name': '林小满', 'phone': '13800000077'})
    member = (m.get('data') or {}).get('id') or q("select id from members where phone='13800000077'")[0][0]
    call('POST', '/api/member/%s/recharge' % member, {'amount': 500, 'payment_method': '现金',
                                                      'employee_id': 2, 'employee_name': '收银员'})
    pay(order_of(6)[0], '会员', member)
    pay(order_of(7)[0], '会员余额', member)
    file_view('d00_desk_setup')
    desk_steps(shift, member)


# The cashier's screens (1280x800): home tiles, the 桌台 card of 2号桌 and its sheet, the
# 收银台's bar and sheets, the checkout and cash dialogs, the order list and detail, 设置's cards.
BACK = (32, 28)
DESK = {'home_pos': (168, 337), 'home_reports': (1108, 337), 'home_settings': (482, 572),
        'home_more': (1108, 572), 'more_orders': (251, 720),
        'table2': (322, 262), 'sheet_checkout': (75, 498), 'checkout_cancel_plain': (767, 585),
        'more': (1247, 762), 'more_discount': (396, 710), 'more_rounding': (558, 710),
        'discount_rate': (640, 380), 'round_down': (640, 405), 'checkout': (1037, 765),
        'cash_discounted': (557, 488), 'cash_reloaded': (557, 513), 'cash_field': (652, 408),
        'cash_confirm': (722, 565), 'paid_ok': (640, 527),
        'tab_hot': (41, 84), 'tab_drinks': (313, 84), 'first_dish': (120, 245),
        'order_search': (640, 84), 'order_first_card': (640, 220),
        'line2_menu': (1231, 577), 'line2_refund': (1238, 645), 'refund_confirm': (722, 561),
        'printer_connect': (935, 450), 'handover': (935, 323), 'handover_cancel': (710, 717),
        'handover_cash': (648, 503), 'handover_confirm': (793, 717)}


def hold(what):
    """DAY_HOLD=<seconds>: keeps the stations up (to find a place on a screen by hand) until
    $DAY/go appears or the time is out."""
    limit = float(os.environ.get('DAY_HOLD', '0') or 0)
    if limit <= 0:
        return
    go = os.path.join(DAY, 'go')
    log('holding before %s: touch %s to go on (at most %.0f s)' % (what, go, limit))
    end = time.time() + limit
    while time.time() < end and not os.path.exists(go):
        time.sleep(1)
    if os.path.exists(go):
        os.remove(go)


def order_row(order_id):
    r = q('select id, table_name, total_amount, discount_amount, rounding_amount, final_amount, '
          'payment_status, payment_method, version from orders where id=?', order_id)
    return r[0] if r else None


def print_order_row(label, order_id):
    r = order_row(order_id)
    log('%s: order #%s %s total %s discount %s rounding %s final %s %s %s version %s'
        % ((label,) + tuple(r)) if r else '%s: order #%s not found' % (label, order_id))


def desk_steps(shift, member):
    """The cashier's own screens, driven by clicks: a stale bill with a discount, a refund on a
    member-paid order, the hand-over and cash-book cards, a counter sale with a drink."""
    log('== the cashier\'s desk')
    hold('the desk steps')
    c = 'cashier'
    shot(c, 'd00_before_desk')
    desk_stale_bill(c)
    desk_member_refund(c, member)
    desk_settings(c)
    desk_counter_sale(c)
    desk_report(c)
    desk_end_shift(c, shift)


def jobs_now():
    return sorted(f for f in os.listdir(JOBS) if f.endswith('.txt')) if os.path.isdir(JOBS) else []


def print_jobs(label, names):
    for f in names:
        with open(os.path.join(JOBS, f)) as fh:
            text = [l.strip() for l in fh.read().splitlines() if l.strip() and not l.strip().startswith('--')
                    and not l.strip().startswith('==')]
        log('%s printer job %s: %s' % (label, f, ' | '.join(text) or '(no text: a connection probe)'))


def home(c):
    click(c, BACK)
    time.sleep(1.5)


def desk_stale_bill(c):
    """2号桌's bill at 8.8折 and 去尾 on the cashier's 收银台; a dish is added to the order while
    the cash dialog is open, so the payment must be refused and the bill shown again, the
    discount and rounding worked out on the new subtotal."""
    log('-- desk 1: a stale bill with a discount (2号桌)')
    phone(2, '4x1,3x1', 'd01')          # 红烧肉, 麻婆豆腐: ¥76
    order = order_of(2)[0]
    jobs0 = jobs_now()
    time.sleep(3)
    shot(c, 'd01_tables')
    click(c, DESK['table2'])
    time.sleep(1.5)
    shot(c, 'd01_table2_sheet')
    click(c, DESK['sheet_checkout'])
    time.sleep(2.5)
    shot(c, 'd01_checkout_plain')
    click(c, DESK['checkout_cancel_plain'])
    time.sleep(1)
    discount_and_rounding(c)
    shot(c, 'd01_cart_discounted')
    click(c, DESK['checkout'])
    time.sleep(2)
    shot(c, 'd01_checkout_discounted')
    click(c, DESK['cash_discounted'])
    time.sleep(1.5)
    click(c, DESK['cash_field'])
    type_text(c, '100')
    shot(c, 'd01_cash_dialog_before')
    print_order_row('before the dish is added', order)
    call('POST', '/api/order/add-items', {'order_id': order, 'items': [
        {'dish_name': '可乐', 'price': 5, 'quantity': 2}]})
    print_order_row('after the dish is added, before the first confirm', order)
    click(c, DESK['cash_confirm'])
    time.sleep(0.8)
    shot(c, 'd01_refused_notice')
    time.sleep(2)
    shot(c, 'd01_bill_reloaded')
    print_order_row('after the refused confirm', order)
    # The reloaded bill carries a notice above the sums, so its buttons sit lower.
    click(c, DESK['cash_reloaded'])
    time.sleep(1.5)
    click(c, DESK['cash_field'])
    type_text(c, '100')
    shot(c, 'd01_cash_dialog_again')
    print_order_row('before the second confirm', order)
    click(c, DESK['cash_confirm'])
    time.sleep(2.5)
    shot(c, 'd01_paid')
    print_order_row('after the second confirm', order)
    log('2号桌 lines: %s' % [(i[1], i[2], i[3], i[4]) for i in items_of(order)])
    new = [f for f in jobs_now() if f not in jobs0]
    log('printer jobs since the bill was opened: %s' % (new or 'none'))
    print_jobs('d01', new)
    home(c)


def discount_and_rounding(c):
    """更多 → 折扣 → 按折扣率 8.8, then 更多 → 抹零 → 去尾."""
    click(c, DESK['more'])
    time.sleep(1)
    click(c, DESK['more_discount'])
    time.sleep(1)
    click(c, DESK['discount_rate'])
    time.sleep(1)
    type_text(c, '8.8')
    key(c, 'Return')
    time.sleep(1)
    click(c, DESK['more'])
    time.sleep(1)
    click(c, DESK['more_rounding'])
    time.sleep(1)
    shot(c, 'd_rounding_dialog')
    click(c, DESK['round_down'])
    time.sleep(1)


def desk_member_refund(c, member):
    """订单记录 → 7号桌's order (paid from the member's balance) → its last line refunded through
    the refund dialog."""
    log('-- desk 2: a line of a member-paid order refunded on screen (7号桌)')
    row = q("select id, order_no from orders where table_name='7号桌' and payment_method='会员余额' "
            "order by id desc limit 1")
    if not row:
        log('no 7号桌 order paid by 会员余额')
        return
    order, number = row[0]
    open_lines = [i for i in items_of(order) if i[4] != '已退菜']
    log('7号桌 order #%s %s lines %s' % (order, number, [(i[1], i[4]) for i in items_of(order)]))
    click(c, DESK['home_more'])
    time.sleep(1.5)
    click(c, DESK['more_orders'])
    time.sleep(2)
    click(c, DESK['order_search'])
    type_text(c, number)
    time.sleep(1.5)
    shot(c, 'd02_order_list')
    click(c, DESK['order_first_card'])
    time.sleep(2)
    shot(c, 'd02_order_detail')
    # The order has two lines; the last one is refunded.
    click(c, DESK['line2_menu'])
    time.sleep(1.2)
    click(c, DESK['line2_refund'])
    time.sleep(1.5)
    shot(c, 'd02_refund_dialog')
    before = member_balance(member)
    click(c, DESK['refund_confirm'])
    time.sleep(1)
    shot(c, 'd02_refund_notice')
    time.sleep(1.5)
    after = member_balance(member)
    log('member #%s balance before %.2f, after %.2f (line %s ¥%s)'
        % (member, before, after, open_lines[-1][1] if open_lines else '?',
           open_lines[-1][2] if open_lines else '?'))
    log('7号桌 lines now: %s' % [(i[1], i[2], i[4]) for i in items_of(order)])
    file_view('d02_member_refund')
    home(c)
    home(c)


def scroll_down(c, notches):
    xdo(c, 'mousemove', 640, 600, 'click', '--repeat', notches, '--delay', 50, 5)
    time.sleep(1)


def desk_settings(c):
    """设置: the printer card (connected for the counter sale), the hand-over dialog, the cash book."""
    log('-- desk 3/4: hand-over dialog and the cash book on 设置')
    click(c, DESK['home_settings'])
    time.sleep(2)
    shot(c, 'd03_settings_printer')
    click(c, DESK['printer_connect'])
    time.sleep(2)
    shot(c, 'd03_printer_connected')
    scroll_down(c, 10)
    shot(c, 'd03_shift_and_cash_cards')
    click(c, DESK['handover'])
    time.sleep(2)
    shot(c, 'd03_handover_dialog')
    click(c, DESK['handover_cancel'])
    time.sleep(1)
    scroll_down(c, 5)
    shot(c, 'd04_cash_book_recent')
    scroll_down(c, 5)
    shot(c, 'd04_cash_book_older')
    for r in q("select id, type, amount, category, payment_method from cash_records order by id"):
        print('  cash book: #%s %s %.2f %s %s' % r)
    home(c)


def desk_counter_sale(c):
    """A counter sale: 宫保鸡丁 (kitchen) and 可乐×2 (a drink the kitchen skips), 8.8折 and 去尾,
    paid in cash; then the printer's jobs: the receipt and the kitchen ticket."""
    log('-- desk 5: a counter sale with a drink and a discount')
    log('dishes the kitchen skips: %s' % q('select name from dishes where skip_kitchen=1 order by id'))
    jobs0 = jobs_now()
    click(c, DESK['home_pos'])
    time.sleep(2)
    click(c, DESK['tab_hot'])
    time.sleep(0.8)
    click(c, DESK['first_dish'])          # 宫保鸡丁
    click(c, DESK['tab_drinks'])
    time.sleep(0.8)
    click(c, DESK['first_dish'])          # 可乐
    click(c, DESK['first_dish'])
    discount_and_rounding(c)
    click(c, DESK['checkout'])
    time.sleep(2)
    shot(c, 'd05_counter_checkout')
    click(c, DESK['cash_discounted'])
    time.sleep(1.5)
    click(c, DESK['cash_field'])
    type_text(c, '100')
    click(c, DESK['cash_confirm'])
    time.sleep(2)
    shot(c, 'd05_counter_paid')
    click(c, DESK['paid_ok'])
    time.sleep(4)
    row = q("select id, order_no, table_name, total_amount, discount_amount, rounding_amount, "
            "final_amount, payment_method from orders order by id desc limit 1")
    log('counter order: %s' % (row[0],))
    log('its lines: %s' % [(i[1], i[2], i[3], i[5]) for i in items_of(row[0][0])])
    new = [f for f in jobs_now() if f not in jobs0]
    log('printer jobs since the counter sale began: %s' % (new or 'none'))
    print_jobs('d05', new)
    home(c)


def desk_report(c):
    log('-- desk: 报表 (daily report)')
    click(c, DESK['home_reports'])
    time.sleep(3)
    shot(c, 'd06_daily_report')
    d = call('GET', '/api/report/daily', quiet=True)
    log('/api/report/daily: %s' % json.dumps(d.get('data', d), ensure_ascii=False)[:600])
    home(c)


def desk_end_shift(c, shift):
    """The hand-over ended on screen with the drawer counted as the system says."""
    log('-- desk: the shift ended on screen')
    click(c, DESK['home_settings'])
    time.sleep(2)
    scroll_down(c, 10)
    click(c, DESK['handover'])
    time.sleep(2)
    cash = q("select coalesce(sum(case when type='收入' then amount else -amount end), 0) "
             "from cash_records where payment_method='现金'")[0][0]
    click(c, DESK['handover_cash'])
    type_text(c, '%.2f' % cash)
    shot(c, 'd07_handover_filled')
    click(c, DESK['handover_confirm'])
    time.sleep(2.5)
    shot(c, 'd07_after_handover')
    cols = [r[1] for r in q('pragma table_info(shift_records)')]
    for r in q('select * from shift_records order by id'):
        log('shift row: %s' % json.dumps(dict(zip(cols, r)), ensure_ascii=False))
    home(c)


def lines_total(lines):
    """The payment lines added up: where member_balance_amount is sent it holds both member
    words, and member_amount (会员 only) is a part of it."""
    total = 0
    for k, v in lines.items():
        if k == 'member_amount' and 'member_balance_amount' in lines:
            continue
        total += v or 0
    return total


def money(rows):
    return round(sum(r[0] or 0 for r in rows), 2)


def summary(shift, stats, daily, member, topped, after_pay6, member_refunds):
    print('\n================ SUMMARY ================')
    print('hand-over (/api/shift/%s/stats):' % shift)
    print('  ' + json.dumps(stats.get('data', stats), ensure_ascii=False))
    d = daily.get('data', daily)
    print('daily report (/api/report/daily):')
    print('  ' + json.dumps(d, ensure_ascii=False)[:1500])
    print('file:')
    paid_rows = q("select payment_method, count(*), round(sum(final_amount),2) from orders "
                  "where payment_status='已支付' group by payment_method")
    for r in paid_rows:
        print('  paid orders %s: %s orders, final_amount %.2f' % r)
    total = money(q("select final_amount from orders where payment_status='已支付'"))
    print('  paid orders total (final_amount): %.2f' % total)
    for r in q("select type, payment_method, count(*), round(sum(amount),2) from cash_records "
               "group by type, payment_method order by type, payment_method"):
        print('  cash book %s %s: %s rows, %.2f' % r)
    print('  refunded lines: %s' % q("select o.table_name, i.dish_name, i.subtotal from order_items i "
                                     "join orders o on o.id=i.order_id where i.status='已退菜'"))
    print('member #%s balance: after the ¥500 top-up %.2f, after paying 6号桌 (会员) %.2f'
          % (member, topped, after_pay6))
    for word, dish, shown, refunded, before, after in member_refunds:
        print('  refund of %s on the %s-paid order: dialog amount %s, route refunded %s, '
              'balance %.2f -> %.2f (%s)' % (dish, word, shown, refunded, before, after,
                                             'returned' if after > before else 'NOT returned'))
    print('operation log rows without a name: %s of %s'
          % (q("select count(*) from operation_logs where coalesce(employee_name,'')=''")[0][0],
             q('select count(*) from operation_logs')[0][0]))
    for r in q('select employee_id, employee_name, action, count(*) from operation_logs '
               'group by employee_id, employee_name, action order by action'):
        print('  log %s/%s %s ×%s' % r)
    print('cash book rows without a name: %s'
          % q("select count(*) from cash_records where coalesce(operator_name,'')=''")[0][0])
    lines = {k: v for k, v in d.items() if k in ('cash', 'wechat', 'alipay', 'member_amount',
                                                   'member_balance_amount', 'other_amount', 'other')}
    print('daily report: 营业额 %s, payment lines %s, lines add up to %.2f'
          % (d.get('amount'), lines, lines_total(lines)))
    st = stats.get('data', stats)
    # The cash top-ups are named beside the drawer's figure, not a payment line of the takings.
    hand = {k: v for k, v in st.items()
            if k.endswith('_amount') and k not in ('total_amount', 'cash_topup_amount')}
    print('hand-over: total %s, lines %s, lines add up to %.2f'
          % (st.get('total_amount'), hand, lines_total(hand)))
    jobs = sorted(f for f in os.listdir(JOBS) if f.endswith('.txt')) if os.path.isdir(JOBS) else []
    print('printer jobs: %d in %s' % (len(jobs), JOBS))
    for f in jobs:
        with open(os.path.join(JOBS, f)) as fh:
            text = [l.strip() for l in fh.read().splitlines() if l.strip() and not l.strip().startswith('--')
                    and not l.strip().startswith('==')]
        print('  %s: %s' % (f, ' | '.join(text)))
    print('screenshots (%d):' % len(shots))
    for p in shots:
        print('  ' + p)
    print('took %.0f s' % (time.time() - t0))


def main():
    global BUILD
    global DESK_ONLY
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    DESK_ONLY = '--desk' in sys.argv[1:]
    BUILD = os.path.abspath(args[0] if args else os.path.join(REPO, 'build'))
    if not os.path.exists(os.path.join(BUILD, 'src', 'orvanta')):
        sys.exit('no program at %s/src/orvanta' % BUILD)
    if os.environ.get('DAY_ISOLATE') == '1' and os.environ.get('DAY_IN_NETNS') != '1':
        # A private network namespace: its own loopback, nothing else reachable.
        env = dict(os.environ, DAY_IN_NETNS='1')
        os.execvpe('unshare', ['unshare', '-n', '--', sys.executable, os.path.abspath(__file__), BUILD]
                   + (['--desk'] if DESK_ONLY else []), env)
    if os.environ.get('DAY_IN_NETNS') == '1':
        subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    for port in (8080, 8091, 9100):
        if port_busy(port):
            sys.exit('port %d is in use: stop what holds it, or run with DAY_ISOLATE=1' % port)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ok = False
    try:
        day()
        ok = True
    finally:
        stop_all()
        log('all started processes stopped', '' if ok else '(after a failure)')


if __name__ == '__main__':
    main()
