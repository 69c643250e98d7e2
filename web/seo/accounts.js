// 数据源管理: the global list of sites the user publishes on.
var AccountsPage = {
  showAdd: false,

  render: function (area) {
    this._area = area;
    var accounts = STATE.accounts || [];
    var html = '<div class="panel page-header page-header-row"><div>' +
      '<h2 class="page-title">数据源管理</h2>' +
      '<div class="page-subtitle">管理各平台数据源信息，配置登录和发布参数</div></div>' +
      '<button class="btn btn-primary" data-action="toggleAdd">+ 新增数据源</button></div>';
    if (this.showAdd) {
      html += '<div class="panel"><h3 class="panel-title">新增数据源</h3>' +
        '<div class="form-grid">' +
        this._field('数据源名称', 'acc-name', '例如: 小红书-营销号1') +
        this._field('网站地址', 'acc-site', '例如: https://www.example.com') +
        this._field('登录地址', 'acc-login', '例如: https://www.example.com/login') +
        this._field('发帖页面', 'acc-pub', '例如: https://creator.example.com/publish') +
        '</div><div class="form-actions">' +
        '<button class="btn btn-outline" data-action="toggleAdd">取消</button>' +
        '<button class="btn btn-primary" data-action="doAdd">确认新增</button></div></div>';
    }
    html += '<div class="panel"><div class="panel-head"><h3 class="panel-title">数据源列表</h3>' +
      '<span class="text-secondary">共' + accounts.length + '个数据源</span></div>' +
      '<table class="data-table"><thead><tr><th>名称</th><th>网站地址</th><th>登录地址</th>' +
      '<th>发帖页面</th><th class="col-account-actions">操作</th></tr></thead><tbody>';
    accounts.forEach(function (account) {
      var values = ' data-id="' + App.esc(account.id) + '" data-name="' + App.esc(account.name) +
        '" data-site="' + App.esc(account.site) + '"';
      html += '<tr><td>' + App.oneLine(account.name, 'strong') + '</td>' +
        '<td>' + App.oneLine(account.site, 'a', 'link') + '</td>' +
        '<td class="text-muted">' + App.oneLine(account.login) + '</td>' +
        '<td>' + App.oneLine(account.pub, 'a', 'link') + '</td>' +
        '<td class="actions"><button class="btn btn-outline btn-sm" data-action="logout"' +
        values + '>注销</button><button class="btn btn-text btn-sm text-danger" ' +
        'data-action="del"' + values + '>删除</button></td></tr>';
    });
    html += '</tbody></table><div class="table-footer text-secondary">显示 1 到 ' +
      accounts.length + ' 条，共 ' + accounts.length + ' 条记录</div></div>';
    area.innerHTML = html;
    PageActions.wire(area, this);
  },

  _field: function (label, id, placeholder) {
    return '<div class="field"><label class="field-label" for="' + id + '">' + label +
      '</label><input class="input" id="' + id + '" placeholder="' + placeholder + '"></div>';
  },

  _rerender: function () {
    if (this._area) this.render(this._area);
  },

  toggleAdd: function () {
    this.showAdd = !this.showAdd;
    this._rerender();
  },

  doAdd: function () {
    var self = this;
    var value = function (id) {
      var input = document.getElementById(id);
      return input ? input.value.trim() : '';
    };
    var account = {
      name: value('acc-name'),
      site: value('acc-site'),
      login: value('acc-login'),
      pub: value('acc-pub')
    };
    if (!account.name) {
      alert('请输入数据源名称');
      return;
    }
    if (App.nameTooLong(account.name, '数据源名称')) return;
    return hostInvoke('add_account', account).then(function () {
      self.showAdd = false;
      return App.loadAccounts();
    }, function (error) {
      alert(App.failText('新增数据源失败: ', error));
    });
  },

  logout: function (node) {
    var name = node.dataset.name;
    return hostInvoke('clear_cookies_for_domain', { site: node.dataset.site }).then(function () {
      App.toast('已注销 ' + name);
      return App.loadAccounts();
    }, function (error) {
      alert('注销失败: ' + error.message);
    });
  },

  del: function (node) {
    if (!confirm('确定删除数据源 "' + node.dataset.name + '"?')) return;
    return hostInvoke('delete_account', { id: Number(node.dataset.id) }).then(function () {
      return App.loadAccounts();
    }, function (error) {
      alert(App.failText('删除数据源失败: ', error));
    });
  }
};
