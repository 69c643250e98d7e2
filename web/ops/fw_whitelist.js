// The firewall whitelist dialog with the port picker it shares with the blacklist dialog.
'use strict';

// ---------------------------------------------------------------------------------------
// Port picker of the whitelist and blacklist dialogs

var pickerSelections = { wl: [ALL_PORTS], bl: [ALL_PORTS] };
var portListCache = null;

function loadPortList() {
  if (portListCache) return Promise.resolve(portListCache);
  if (!isConnected()) return Promise.resolve([]);
  return serverInvoke('ops_listening_ports', {}).then(function (reply) {
    var list = Array.isArray(reply) ? reply : [];
    portListCache = list;
    return list;
  }, function () { return []; });
}

function pickerText(selection) {
  if (selection.length === 1 && selection[0] === ALL_PORTS) return ALL_PORTS;
  if (selection.length <= 2) return selection.join(', ');
  return selection.length + ' 个端口';
}

function pickerHtml(which) {
  return '<div class="picker" data-picker="' + which + '">' +
    '<button class="btn btn-sm picker-btn" data-action="togglePicker" data-which="' + which + '">' +
    '<span class="picker-text">' + esc(pickerText(pickerSelections[which])) + '</span> <small>▼</small>' +
    '</button><div class="picker-drop" hidden></div></div>';
}

function pickerRoot(which) {
  return document.querySelector('.picker[data-picker="' + which + '"]');
}

function pickerCheck(which, value, label, extraClass) {
  var checked = pickerSelections[which].indexOf(value) >= 0;
  return '<label class="picker-item' + (extraClass || '') + '"><input type="checkbox" data-action="pickPort" ' +
    'data-event="change" data-which="' + which + '" value="' + esc(value) + '"' + (checked ? ' checked' : '') +
    '> ' + esc(label) + '</label>';
}

function renderPickerDrop(which, ports) {
  var root = pickerRoot(which);
  if (!root) return;
  var drop = root.querySelector('.picker-drop');
  var html = pickerCheck(which, ALL_PORTS, ALL_PORTS, ' picker-all');
  if (ports) {
    ports.forEach(function (port) {
      if (!port || port.value === undefined || port.value === null) return;
      var value = String(port.value);
      html += pickerCheck(which, value, port.label ? String(port.label) : value);
    });
    html += '<input class="f-input picker-custom" placeholder="自定义端口，回车添加..." ' +
      'data-action="pickCustom" data-event="keydown" data-which="' + which + '">' +
      '<button class="btn btn-primary btn-sm picker-done" data-action="closePicker" ' +
      'data-which="' + which + '">完成</button>';
  }
  drop.innerHTML = html;
  wire(drop);
}

function updatePicker(which) {
  var root = pickerRoot(which);
  if (!root) return;
  root.querySelector('.picker-text').textContent = pickerText(pickerSelections[which]);
  root.querySelectorAll('.picker-drop input[type=checkbox]').forEach(function (box) {
    box.checked = pickerSelections[which].indexOf(box.value) >= 0;
  });
}

function pickerChange(which, value, on) {
  var selection = pickerSelections[which];
  if (value === ALL_PORTS) {
    selection = [ALL_PORTS];
  } else {
    selection = selection.filter(function (v) { return v !== ALL_PORTS && v !== value; });
    if (on) selection.push(value);
    if (!selection.length) selection = [ALL_PORTS];
  }
  pickerSelections[which] = selection;
  updatePicker(which);
}

// The ports an add uses.
function pickerPorts(which) {
  var selection = pickerSelections[which];
  if (!selection.length || selection[0] === ALL_PORTS) return [ALL_PORTS];
  return selection.slice();
}

ACTIONS.togglePicker = function (el) {
  var which = el.dataset.which;
  var drop = pickerRoot(which).querySelector('.picker-drop');
  if (!drop.hidden) {
    drop.hidden = true;
    return;
  }
  drop.hidden = false;
  renderPickerDrop(which, null);
  loadPortList().then(function (ports) {
    if (!drop.hidden) renderPickerDrop(which, ports);
  });
};
ACTIONS.pickPort = function (el) { return pickerChange(el.dataset.which, el.value, el.checked); };
// Why a typed target port is refused, or '': ports and "P:Q" ranges separated by commas,
// optionally followed by "/tcp" or "/udp", each port from 1 to 65535.
function portTargetFault(text) {
  var fault = numberFault('目标端口', 65535, text);
  var ports = text.replace(/\/(tcp|udp)$/, '');
  var ranges = ports.split(',');
  for (var i = 0; i < ranges.length; i++) {
    var ends = ranges[i].split(':');
    var first = wholeNumber(ends[0], 65535);
    var last = ends.length === 2 ? wholeNumber(ends[1], 65535) : first;
    if (ends.length > 2 || first === null || last === null || last < first) return fault;
  }
  return '';
}

ACTIONS.pickCustom = function (el, event) {
  if (event.key !== 'Enter') return;
  var value = el.value.trim();
  if (!value) return;
  var fault = portTargetFault(value);
  if (fault) {
    toast(fault);
    return;
  }
  el.value = '';
  var which = el.dataset.which;
  if (pickerSelections[which].indexOf(value) < 0) {
    pickerChange(which, value, true);
    var drop = pickerRoot(which).querySelector('.picker-drop');
    var custom = document.createElement('div');
    custom.innerHTML = pickerCheck(which, value, value);
    drop.insertBefore(custom.firstChild, drop.querySelector('.picker-custom'));
    wire(drop);
  }
};
ACTIONS.closePicker = function (el) {
  pickerRoot(el.dataset.which).querySelector('.picker-drop').hidden = true;
};

// A click outside a drop-down and its button closes it.
document.addEventListener('mousedown', function (event) {
  document.querySelectorAll('.picker, .loc-picker').forEach(function (root) {
    if (!root.contains(event.target)) {
      var drop = root.querySelector('.picker-drop, .loc-drop');
      if (drop) drop.hidden = true;
    }
  });
});

// ---------------------------------------------------------------------------------------
// Firewall whitelist

function searchHtml(tableId) {
  return '<input class="f-input ops-search" placeholder="搜索..." data-action="filterRows" ' +
    'data-event="input" data-table="' + tableId + '">';
}

ACTIONS.filterRows = function (el) {
  var needle = el.value.toLowerCase();
  document.querySelectorAll('#' + el.dataset.table + ' tr[data-key]').forEach(function (row) {
    row.hidden = row.dataset.key.toLowerCase().indexOf(needle) < 0;
  });
};

function openWhitelistModal() {
  var overlay = openModal('fwWhitelistModal', {
    title: '✅ IP白名单管理',
    width: 620,
    body:
      '<div class="ops-add-row">' +
      '<label>允许的IP:</label><input class="f-input" id="wlIp" style="width:140px" ' +
      'placeholder="IP或CIDR，如 10.0.0.0/8">' +
      '<label>目标端口:</label>' + pickerHtml('wl') +
      '<label>备注:</label><input class="f-input" id="wlNote" style="width:100px" placeholder="可选">' +
      '<button class="btn btn-primary btn-sm" data-action="wlAdd">添加并应用</button>' +
      '<button class="btn btn-green btn-sm" data-action="wlAddInternal">一键开放内网</button></div>' +
      searchHtml('fwWlTable') +
      '<div class="ops-table-wrap"><table class="ops-table" id="fwWlTable"><thead><tr>' +
      '<th>允许的 IP/IP段</th><th>访问 目标端口</th><th>备注</th><th style="width:60px">操作</th>' +
      '</tr></thead><tbody></tbody></table></div>',
    footer: '<button class="btn" data-action="closeModal">关闭</button>'
  });
  refreshFirewallTables();
  return overlay;
}

function refreshFirewallTables() {
  var wl = document.querySelector('#fwWlTable tbody');
  if (wl) {
    var list = normalizeWhitelist(OPS.firewall.whitelist);
    wl.innerHTML = list.length ? list.map(function (e) {
      var key = e.from + '|' + e.to;
      return '<tr data-key="' + esc(key) + '"><td class="mono">' + esc(e.from) + '</td><td class="mono">' +
        esc(e.to) + '</td><td' + (e.protected ? ' class="muted small"' : '') + '>' + esc(e.note) + '</td><td>' +
        (e.protected
          ? '<span title="系统默认">🔒</span>'
          : '<button class="btn btn-sm btn-danger-text" data-action="wlRemove" data-key="' + esc(key) +
            '">删除</button>') +
        '</td></tr>';
    }).join('') : '<tr><td colspan="4" class="ops-empty">暂无白名单</td></tr>';
    wire(wl);
  }
  var bl = document.querySelector('#fwBlTable tbody');
  if (bl) {
    var black = normalizeBlacklist(OPS.firewall.blacklist);
    bl.innerHTML = black.length ? black.map(function (e, i) {
      return '<tr data-key="' + esc(e.from + '|' + (e.to || ALL_PORTS)) + '"><td class="mono">' + esc(e.from) +
        '</td><td class="mono">' + esc(e.to || ALL_PORTS) + '</td><td>' + esc(e.note) + '</td><td>' +
        '<button class="btn btn-sm btn-danger-text" data-action="blRemove" data-index="' + i +
        '">移除</button></td></tr>';
    }).join('') : '<tr><td colspan="4" class="ops-empty">暂无黑名单</td></tr>';
    wire(bl);
  }
}

// A failed save or load says what was not stored.
function saveWhitelist() {
  return hostInvoke('ops_wl_save', { whitelist: normalizeWhitelist(OPS.firewall.whitelist) })
    .catch(function (e) {
      console.log('保存白名单失败:', errorText(e));
      toast('防火墙白名单未保存: ' + errorText(e), 5000);
    });
}

function loadWhitelistFromDb() {
  return hostInvoke('ops_wl_list', {}).then(function (reply) {
    var list = reply;
    if (typeof reply === 'string') {
      try { list = JSON.parse(reply); } catch (e) { list = []; }
    }
    OPS.firewall.whitelist = Array.isArray(list) ? list : [];
    renderContent();
  }, function (e) {
    toast('防火墙白名单加载失败: ' + errorText(e), 5000);
  });
}

function portText(ports) {
  return ports.length > 1 ? ports.length + ' 个端口' : ports[0];
}

// The operation and parameters of a rule change: the "_port" form with the target, or the
// plain form with the address alone for all ports (the target text is no parameter value).
function ruleOperation(kind, from, to) {
  return to === ALL_PORTS || !to
    ? { op: kind, params: { from: from } }
    : { op: kind + '_port', params: { from: from, to: to } };
}

// Runs the firewall operation for each port and waits for all; gives the ports whose
// operation failed with the first failure's message.
function applyToPorts(kind, from, ports) {
  var type = getFwType();
  return Promise.all(ports.map(function (port) {
    var rule = ruleOperation(kind, from, port);
    return fwExec(type, rule.op, rule.params).then(function () { return null; }, function (e) {
      return { port: port, message: errorText(e) };
    });
  })).then(function (outcomes) {
    var failures = outcomes.filter(function (o) { return o; });
    return {
      failed: failures.map(function (f) { return f.port; }),
      message: failures.length ? failures[0].message : ''
    };
  });
}

// Takes out the entries this add created whose operation failed.
function withoutFailed(list, added, failedPorts) {
  return list.filter(function (entry) {
    return !added.some(function (a) {
      return a === entry && failedPorts.indexOf(a.to) >= 0;
    });
  });
}

// Adds {from, to: port, note} to the firewall list `key` for each port that has no such rule
// yet, applies them with the operation `kind` and waits: entries whose operation failed are
// taken out again and the failure shown. Gives null when every rule existed already, else a
// promise of the ports applied.
function addFirewallRules(key, kind, from, note, ports) {
  var normalize = key === 'whitelist' ? normalizeWhitelist : normalizeBlacklist;
  var list = normalize(OPS.firewall[key]);
  var added = [];
  ports.forEach(function (port) {
    var entry = { from: from, to: port, note: note };
    if (!list.some(function (e) { return sameRule({ from: e.from, to: e.to || ALL_PORTS }, entry); })) {
      list.push(entry);
      added.push(entry);
    }
  });
  if (!added.length) return null;
  var changed = function () {
    if (key === 'whitelist') saveWhitelist();
    refreshFirewallTables();
    redraw();
  };
  OPS.firewall[key] = list;
  changed();
  return applyToPorts(kind, from, ports).then(function (outcome) {
    if (outcome.failed.length) {
      OPS.firewall[key] = withoutFailed(OPS.firewall[key], added, outcome.failed);
      changed();
      toastError('失败: ' + outcome.message);
    }
    return ports.filter(function (p) { return outcome.failed.indexOf(p) < 0; });
  });
}

// What is typed into a list's add form ("wl" or "bl").
function ruleForm(prefix) {
  var ipInput = document.getElementById(prefix + 'Ip');
  var noteInput = document.getElementById(prefix + 'Note');
  return {
    prefix: prefix,
    ipInput: ipInput,
    from: ipInput ? ipInput.value.trim() : '',
    note: noteInput ? noteInput.value.trim() : '',
    clear: function () {
      ipInput.value = '';
      noteInput.value = '';
    }
  };
}

// Adds the form's rules to a list and empties the form; a form whose rules all exist already
// keeps what was typed. Resolves with the ports applied.
function addFormRules(form, list, op) {
  var applying = addFirewallRules(list, op, form.from, form.note, pickerPorts(form.prefix));
  if (!applying) {
    toast('已存在相同规则');
    return Promise.resolve([]);
  }
  form.clear();
  return applying;
}

function wlAdd() {
  var form = ruleForm('wl');
  if (!form.from) {
    toast('请输入来源IP');
    return Promise.resolve();
  }
  if (!requireSsh()) return Promise.resolve();
  return addFormRules(form, 'whitelist', 'wl_add').then(function (applied) {
    if (applied.length) toast(form.from + ' → ' + portText(applied) + (form.note ? ' (' + form.note + ')' : ''));
  });
}

function wlAddInternal() {
  if (!requireSsh()) return Promise.resolve();
  var list = normalizeWhitelist(OPS.firewall.whitelist);
  var added = [];
  PRIVATE_RANGES.forEach(function (range) {
    if (!list.some(function (e) { return e.from === range; })) {
      var entry = { from: range, to: ALL_PORTS, note: '内网IP段' };
      list.push(entry);
      added.push(entry);
    }
  });
  OPS.firewall.whitelist = list;
  if (added.length) {
    saveWhitelist();
    refreshFirewallTables();
    redraw();
  }
  var type = getFwType();
  return Promise.all(PRIVATE_RANGES.map(function (range) {
    return fwExec(type, 'wl_add', { from: range }).then(function () { return null; }, function (e) {
      return { range: range, message: errorText(e) };
    });
  })).then(function (outcomes) {
    var failures = outcomes.filter(function (o) { return o; });
    var failedRanges = failures.map(function (f) { return f.range; });
    var kept = added.filter(function (a) { return failedRanges.indexOf(a.from) < 0; });
    if (failures.length) {
      OPS.firewall.whitelist = OPS.firewall.whitelist.filter(function (entry) {
        return added.indexOf(entry) < 0 || kept.indexOf(entry) >= 0;
      });
      if (kept.length !== added.length) {
        saveWhitelist();
        refreshFirewallTables();
        redraw();
      }
      toastError('失败: ' + failures[0].message);
    }
    toast('已添加内网IP段: ' + kept.length + ' 条');
  });
}

function wlRemove(key) {
  if (!requireSsh()) return Promise.resolve();
  var cut = key.indexOf('|');
  var from = cut < 0 ? key : key.slice(0, cut);
  var to = cut < 0 ? '' : key.slice(cut + 1);
  var list = normalizeWhitelist(OPS.firewall.whitelist);
  var target = list.filter(function (e) { return e.from === from && e.to === to; });
  if (target.some(function (e) { return e.protected; })) {
    toast('系统默认规则不可删除');
    return Promise.resolve();
  }
  var rule = ruleOperation('wl_del', from, to);
  return fwExec(getFwType(), rule.op, rule.params).then(function () {
    OPS.firewall.whitelist = normalizeWhitelist(OPS.firewall.whitelist).filter(function (e) {
      return !(e.from === from && e.to === to);
    });
    saveWhitelist();
    refreshFirewallTables();
    redraw();
    toast('已删除: ' + from + ' → ' + to);
  }, function (e) {
    toastError('失败: ' + errorText(e));
  });
}

ACTIONS.wlAdd = function () { return wlAdd(); };
ACTIONS.wlAddInternal = function () { return wlAddInternal(); };
ACTIONS.wlRemove = function (el) { return wlRemove(el.dataset.key); };
