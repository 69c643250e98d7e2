// SSH profiles: loading and saving the list, switching, the top bar and the profile dialog.
'use strict';

function loadProfilesFromDb() {
  return hostInvoke('ops_ssh_load_profiles', {}).then(function (reply) {
    var list = Array.isArray(reply) ? reply : reply && Array.isArray(reply.profiles) ? reply.profiles : [];
    OPS.sshProfiles = list.filter(function (p) { return p && typeof p === 'object'; });
    OPS.sshCurIdx = OPS.sshProfiles.length ? 0 : -1;
  }, function (e) {
    console.log('[SSH] 加载配置失败:', errorText(e));
    toast('连接配置加载失败: ' + errorText(e), 5000);
    OPS.sshProfiles = [];
    OPS.sshCurIdx = -1;
  });
}

// A profile as the host receives it: the password only where the user typed one.
function profileToSend(p) {
  var sent = {
    name: p.name || '',
    host: p.host || '',
    port: p.port ? String(p.port) : '22',
    user: p.user || 'root',
    keyPath: p.keyPath || ''
  };
  if (p.id) sent.id = p.id;
  if (p.password) sent.password = p.password;
  return sent;
}

var profileSaves = Promise.resolve(true);

function profilesPending() {
  return OPS.sshProfiles.some(function (p) { return !p.id || !!p.password; });
}

// Saves the whole list (one save at a time, in order). The reply's profiles give each sent
// profile its id and take the typed password out of the page. Resolves true on success; a
// failure says what was not stored.
function saveProfiles() {
  profileSaves = profileSaves.then(function () {
    var sent = OPS.sshProfiles.slice();
    console.log('[SSH] 保存配置, 数量=' + sent.length);
    return hostInvoke('ops_ssh_save_profiles', sent.map(profileToSend)).then(function (reply) {
      console.log('[SSH] 保存成功:', JSON.stringify(reply));
      var stored = reply && Array.isArray(reply.profiles) ? reply.profiles : [];
      sent.forEach(function (p, i) {
        var back = stored[i];
        if (!back || typeof back !== 'object') return;
        p.id = back.id;
        p.has_password = !!back.has_password;
        delete p.password;
      });
      return true;
    }, function (e) {
      console.log('[SSH] 保存失败:', errorText(e));
      throw e;
    });
  }).then(function () { return true; }, function (e) {
    lastSaveError = errorText(e);
    toast('连接配置未保存: ' + lastSaveError, 5000);
    return false;
  });
  return profileSaves;
}
var lastSaveError = '';

function switchProfile(step) {
  var n = OPS.sshProfiles.length;
  if (n < 2) return;
  OPS.sshCurIdx = (((OPS.sshCurIdx + step) % n) + n) % n;
  saveProfiles();
  renderSshBar();
  renderContent();
}

function selectProfile(index) {
  OPS.sshCurIdx = index;
  profileListOpen = false;
  saveProfiles();
  renderSshBar();
  renderContent();
}

function addProfile() {
  OPS.sshProfiles.push(newProfile());
  OPS.sshCurIdx = OPS.sshProfiles.length - 1;
  profileListOpen = false;
  renderSshBar();
  openSshConfig();
}

function deleteProfile(index) {
  if (index < 0 || index >= OPS.sshProfiles.length) return;
  OPS.sshProfiles.splice(index, 1);
  // The connected profile keeps its mark when one before it goes.
  if (OPS.sshConnectedIdx === index) OPS.sshConnectedIdx = -1;
  else if (OPS.sshConnectedIdx > index) OPS.sshConnectedIdx -= 1;
  var n = OPS.sshProfiles.length;
  if (n === 0) OPS.sshCurIdx = -1;
  else if (OPS.sshCurIdx >= n) OPS.sshCurIdx = n - 1;
  saveProfiles();
  renderSshBar();
  renderContent();
}

// ---------------------------------------------------------------------------------------
// The top bar

var profileListOpen = false;

function renderSshBar() {
  var bar = document.getElementById('sshTopbar');
  if (!bar) return;
  var n = OPS.sshProfiles.length;
  var chosen = hasChosenProfile();
  var connected = isConnected();
  var current = chosen ? OPS.sshProfiles[OPS.sshCurIdx] : null;
  var pill = chosen
    ? esc(profileDisplayName(current))
    : '<span class="muted">无连接</span>';
  var rows = '';
  if (!n) {
    rows = '<div class="ssh-list-empty">暂无连接</div>';
  } else {
    OPS.sshProfiles.forEach(function (p, i) {
      rows +=
        '<div class="ssh-list-row' + (i === OPS.sshCurIdx ? ' chosen' : '') +
        '" data-action="selectProfile" data-index="' + i + '"><span class="ssh-list-name">' +
        esc(profileDisplayName(p)) + '</span><button class="ssh-list-del" title="删除" ' +
        'data-action="deleteProfile" data-index="' + i + '">✕</button></div>';
    });
  }
  bar.innerHTML =
    '<span class="ssh-label">SSH</span>' +
    '<div class="ssh-switch">' +
    '<button class="ssh-arrow" data-action="switchProfile" data-step="-1"' +
    (n < 2 ? ' disabled' : '') + '>◀</button>' +
    '<button class="ssh-pill' + (connected ? ' on' : '') + '" title="点击切换" ' +
    'data-action="toggleProfileList">' + pill + ' <small>▼</small></button>' +
    '<button class="ssh-arrow" data-action="switchProfile" data-step="1"' +
    (n < 2 ? ' disabled' : '') + '>▶</button></div>' +
    '<span class="ssh-spacer"></span>' +
    '<span class="ssh-dot' + (connected ? ' on' : '') + '"></span>' +
    '<span class="ssh-state' + (connected ? ' on' : '') + '">' +
    (connected ? '已连接' : '未连接') + '</span>' +
    (!connected && OPS.liveServer
      ? '<span class="ssh-other" title="程序当前连接的服务器">当前连接: ' + esc(liveServerName()) +
        '</span>'
      : '') +
    (connected
      ? '<button class="btn" data-action="doDisconnect">断开</button>'
      : '<button class="btn btn-primary" data-action="doConnect"' +
        (chosen && current.host ? '' : ' disabled') + '>连接</button>') +
    '<button class="btn ssh-gear" title="编辑连接" data-action="openSshConfig"' +
    (chosen ? '' : ' disabled') + '>⚙</button>' +
    '<div class="ssh-list" id="sshProfileList"' + (profileListOpen ? '' : ' hidden') + '>' +
    '<div class="ssh-list-caption">连接列表</div>' + rows +
    '<div class="ssh-list-sep"></div>' +
    '<button class="btn btn-primary ssh-list-add" data-action="addProfile">+ 新建连接</button>' +
    '</div>';
  wire(bar);
}

ACTIONS.switchProfile = function (el) { return switchProfile(Number(el.dataset.step)); };
ACTIONS.toggleProfileList = function () {
  profileListOpen = !profileListOpen;
  var list = document.getElementById('sshProfileList');
  if (list) list.hidden = !profileListOpen;
};
ACTIONS.selectProfile = function (el) { return selectProfile(Number(el.dataset.index)); };
ACTIONS.deleteProfile = function (el, event) {
  event.stopPropagation();
  deleteProfile(Number(el.dataset.index));
};
ACTIONS.addProfile = function () { return addProfile(); };
ACTIONS.doConnect = function () { return doConnect(); };
ACTIONS.doDisconnect = function () { return doDisconnect(); };
ACTIONS.openSshConfig = function () { return openSshConfig(); };

// The profile dialog of the chosen profile. The password field always starts empty: an
// empty field keeps the stored password.
var sshConfigDialog = null;

function openSshConfig() {
  var p = curProfile();
  if (sshConfigDialog) sshConfigDialog.remove();
  sshConfigDialog = openModal('sshConfigModal', {
    title: '⚙ SSH 连接配置',
    width: 420,
    body:
      '<label class="f-label">连接名称</label>' +
      '<input class="f-input" id="sshName" placeholder="如：生产服务器" value="' + esc(p.name) + '">' +
      '<div class="f-row"><div class="f-grow"><label class="f-label">主机</label>' +
      '<input class="f-input" id="sshHost" placeholder="192.168.1.1" value="' + esc(p.host) + '">' +
      '</div><div class="f-port"><label class="f-label">端口</label>' +
      '<input class="f-input" id="sshPort" placeholder="22" value="' + esc(p.port || '22') + '">' +
      '</div></div>' +
      '<div class="f-row"><div class="f-grow"><label class="f-label">用户</label>' +
      '<input class="f-input" id="sshUser" placeholder="root" value="' + esc(p.user || 'root') + '">' +
      '</div><div class="f-grow"><label class="f-label">密码</label>' +
      '<input class="f-input" id="sshPassword" type="password" placeholder="留空不修改" ' +
      'autocomplete="new-password"></div></div>' +
      '<label class="f-label">密钥路径（可选）</label>' +
      '<input class="f-input" id="sshKeyPath" placeholder="~/.ssh/id_rsa" value="' + esc(p.keyPath) + '">',
    footer:
      '<button class="btn" data-action="closeModal">取消</button>' +
      '<button class="btn btn-primary" data-action="saveSshProfile">保存</button>'
  });
  return sshConfigDialog;
}

function saveSshProfile() {
  var field = function (id) {
    var input = document.getElementById(id);
    return input ? input.value.trim() : '';
  };
  var port = field('sshPort') || '22';
  if (wholeNumber(port, 65535) === null) {
    toast(numberFault('端口', 65535, port));
    return;
  }
  if (!hasChosenProfile()) {
    OPS.sshProfiles.push(newProfile());
    OPS.sshCurIdx = OPS.sshProfiles.length - 1;
  }
  var p = OPS.sshProfiles[OPS.sshCurIdx];
  p.name = field('sshName');
  p.host = field('sshHost');
  p.port = port;
  p.user = field('sshUser') || 'root';
  p.keyPath = field('sshKeyPath');
  var password = document.getElementById('sshPassword');
  if (password && password.value !== '') p.password = password.value;
  if (sshConfigDialog) sshConfigDialog.remove();
  sshConfigDialog = null;
  saveProfiles();
  renderSshBar();
  toast('配置已保存');
}
ACTIONS.saveSshProfile = function () { return saveSshProfile(); };
